#include "app/client_app.h"

#include "app/busy_wait.h"
#include "app/directory_workers.h"
#include "app/media_hooks.h"
#include "app/modal_dialogs.h"
#include "app/single_instance.h"
#include "build_config.h"
#include "config/client_conf.h"
#include "config/credentials.h"
#include "config/paths.h"
#include "diagnostics/event_log.h"
#include "diagnostics/report_prompt.h"
#include "media/bot_speech.h"
#include "media/notifications.h"
#include "media/sound_packs.h"
#include "platform/toolkit_gl.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/account/login_dialog.h"
#include "ui/account/login_model.h"
#include "ui/account/server_manager_dialog.h"
#include "ui/chat/chat_dialog.h"
#include "ui/chat/links.h"
#include "ui/directory/directory_model.h"
#include "ui/main/main_frame.h"
#include "ui/main/server_notices.h"
#include "ui/transfer/file_transfers_dialog.h"
#include "ui/transfer/received_files.h"

#include <wx/busyinfo.h>
#include <wx/filedlg.h>
#include <wx/snglinst.h>
#include <wx/utils.h>
#include <wx/wx.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace pellix {

namespace {

void console(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

ReportSettings report_settings_from(const UserSettings& settings, const ServerEntry& active) {
    ReportSettings r;
    if (settings.has("log_submit_url")) r.log_submit_url = settings.text("log_submit_url");
    r.username = settings.text("username");
    auto entries = dedupe_server_entries(settings.data().value("server_entries", Json::array()));
    r.server = entries.empty() ? _current_server_label(active) : entries.front().name;
    return r;
}

int restore_port() {
    // Tests run several instances side by side on their own ports.
    if (const char* p = std::getenv("PELLIX_RESTORE_PORT")) return std::atoi(p);
    return kRestorePort;
}

}  // namespace

ClientApp::ClientApp() : transfers(std::make_unique<TransferFlow>(transfer_services())) {}
ClientApp::~ClientApp() = default;

bool ClientApp::OnInit() {
    // The display is open: the toolkit has read GDK_GL.
    restore_toolkit_gl(gl_disabled_for_toolkit);
    ModalDialogs::install();
    after_modals_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_after_modals_timer(); });
    startup_sound_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        SoundService::instance()->play_startup_sound(sound_settings_from(user_config));
    });
    SetAppName("PellixMessenger");
    SetAppDisplayName("Pellix Messenger");
#ifdef __WXGTK__
    // Every window shows the program's icon from the icon theme (installed
    // with the program; without it windows simply have none).
    gtk_window_set_default_icon_name("org.pellix.Messenger");
#endif
    log_event("info", "app_start");
    // One visible instance per user: a second launch brings the first forward.
    instance_checker_ = std::make_unique<wxSingleInstanceChecker>(
        wxString::FromUTF8(single_instance_name(wxGetUserId().utf8_string())));
    if (instance_checker_->IsAnotherRunning()) {
        if (send_restore_request(restore_port())) return !(handed_off = true);
        console("Detected stale single-instance state; launching a fresh visible window.");
        log_event("warn", "stale_single_instance_lock_recovered");
    }
    std::weak_ptr<void> token = guard_.token();
    restore_listener_ = RestoreListener::start(restore_port(), [this, token] {
        post_to_gui(token, [this] { _restore_window(); });
    });
    if (!restore_listener_) {
        if (send_restore_request(restore_port())) return !(handed_off = true);
        console("IPC port unavailable and no active instance responded; continuing without IPC listener.");
        log_event("warn", "ipc_bind_unavailable_continuing");
    }

    // Part files of a transfer cut off when the program last ended: only
    // once this is the one instance, never beside a running one's transfer.
    std::thread([dir = app_paths().received_files_dir()] {
        if (std::size_t n = remove_stale_parts(dir, std::chrono::minutes(10)))
            log_event("info", "stale_transfer_parts_removed", Json{{"count", n}});
    }).detach();

    // The keychain answers in its own time (slow, locked, or not at all for
    // a while): the password is looked up beside the first window, not before it.
    SettingsContext settings_context = app_settings_context();
    user_config = load_user_config_without_password(settings_context);
    startup_password_ = std::make_shared<const PendingPassword>(user_config, settings_context);
    // Damaged UTF-8 is repaired, never a reason to drop an argument: an
    // invite link with a bad byte still shows the login dialog.
    std::vector<std::string> args;
    for (const std::string& arg : launch_arguments) args.push_back(decode_utf8_replace(arg));
    launch_invite_context = parse_invite_context_from_args(args);
    session.set_active_server_entry(resolve_default_server_entry(user_config.data()));

    if (should_autologin(user_config, launch_invite_context.has_value()) && try_autologin()) return true;
    return show_login_dialog();
}

int ClientApp::OnExit() {
    gui_post_shutdown();
    close_session_connection();
    restore_listener_.reset();
    return wxApp::OnExit();
}

SignInServices ClientApp::sign_in_services() {
    SignInServices services;
    // Called on the sign-in worker: it works on a copy of the settings.
    services.load_passkey_token = [settings = user_config.data()](const std::string& user, const ServerEntry& server) {
        return app_credential_store().load_passkey_token(user, settings, server);
    };
    return services;
}

SignInResult ClientApp::sign_in(bool passkey, const std::string& user, const std::string& password,
                                const ServerEntry& server, bool suppress_errors) {
    return run_sign_in([&](const SignInServices& services) {
        return passkey ? perform_passkey_login(session, user, &server, services, suppress_errors)
                       : perform_login(session, user, password, &server, services, suppress_errors);
    });
}

// Signs in on a worker; whatever the sign-in wants to show is collected there
// and shown here, on the GUI thread, once it is done.
SignInResult ClientApp::run_sign_in(const std::function<SignInResult(const SignInServices&)>& attempt) {
    auto deferred = std::make_shared<std::vector<std::function<void()>>>();
    SignInServices services = sign_in_services();
    services.show_error = [deferred](const std::string& message, const std::string& title) {
        deferred->push_back([message, title] {
            // The reason may be the server's: bounded like any box a server line raises.
            wxMessageBox(wxString::FromUTF8(bounded_notice_text(message)), wxString::FromUTF8(title),
                         wxOK | wxICON_ERROR);
        });
    };
    services.notify = [](const std::string& title, const std::string& text, int seconds) {
        show_notification(title, text, seconds);
    };
    services.offer_report = [this, deferred](const std::string& reason) {
        // Runs on the sign-in worker: only queue; the settings are read on the GUI thread.
        deferred->push_back([this, reason] {
            prompt_submit_logs(nullptr, report_settings_from(user_config, session.active_server_entry()), reason);
        });
    };
    SignInResult result = run_off_gui_thread<SignInResult>("Signing in...", [&] { return attempt(services); });
    for (auto& show : *deferred) show();
    return result;
}

void ClientApp::settle_startup_password() {
    if (!startup_password_) return;
    if (auto own = startup_password_->wait()) user_config.set("password", *own);
    startup_password_.reset();
}

bool ClientApp::try_autologin() {
    console("Attempting auto-login...");
    ServerEntry server = resolve_default_server_entry(user_config.data());
    std::string mode = user_config.text("autologin_mode", "password");
    std::string user = user_config.text("username");
    // The remembered password is waited for on the sign-in worker, under its
    // busy window. Also before a passkey sign-in: a failure saves the
    // settings, which must not drop a password they never held.
    std::shared_ptr<const PendingPassword> pending = startup_password_;
    SettingsContext context = app_settings_context();
    SignInResult result = run_sign_in([&, settings = user_config](const SignInServices& services) mutable {
        if (pending) {
            if (auto own = pending->wait()) settings.set("password", *own);
        }
        if (mode == "passkey") return perform_passkey_login(session, user, &server, services, false);
        // Only the password remembered for exactly this server is sent to it.
        std::string password = remembered_password_for(settings, server, context);
        if (password.empty()) return SignInResult{false, nullptr, "Saved password is missing."};
        return perform_login(session, user, password, &server, services, false);
    });
    settle_startup_password();
    if (result.success) {
        start_main_session(user, result.connection, mode == "passkey");
        return true;
    }
    wxMessageBox("Auto-login failed: " + wxString::FromUTF8(bounded_notice_text(result.reason)), "Login Failed",
                 wxOK | wxICON_ERROR);
    Json extra = Json::object();
    extra["reason"] = result.reason;
    log_event("error", "auto_login_failed", extra);
    apply_autologin_failure(user_config, result.reason);
    save_user_config(user_config);
    return false;
}

bool ClientApp::show_login_dialog() {
    for (;;) {
        LoginDialogServices services;
        // The keychain may be slow or locked: it is read on a worker (each
        // of its calls has a time limit) while the dialog's events go on.
        services.has_passkey = [this](const std::string& user, const ServerEntry& server) {
            Json settings = user_config.data();
            return run_off_gui_thread<bool>("Checking the keychain...", [user, server, settings] {
                return !app_credential_store().load_passkey_token(user, settings, server).empty();
            });
        };
        services.remembered_password = password_box_lookup(startup_password_, app_credential_store());
        LoginDialog dialog(nullptr, user_config, launch_invite_context, services);
        int code = dialog.ShowModal();
        LoginDialogModel& result = dialog.model();
        if (code == wxID_OK) {
            bool passkey = result.login_mode == "passkey";
            SignInResult signed_in =
                sign_in(passkey, result.username, result.password, result.selected_server(), false);
            if (!signed_in.success) continue;
            startup_password_.reset();  // the record holds what was signed in with
            apply_login_success(user_config, result);
            save_user_config(user_config);
            start_main_session(result.username, signed_in.connection, passkey);
            return true;
        }
        if (code == wxID_ABORT) {
            SignInResult signed_in =
                sign_in(false, dialog.new_username, dialog.new_password, result.selected_server(), false);
            if (!signed_in.success) continue;
            startup_password_.reset();
            user_config = settings_after_new_account(load_server_entries_from_client_conf(), dialog.new_username,
                                                     dialog.new_password, result);
            save_user_config(user_config);
            start_main_session(dialog.new_username, signed_in.connection);
            return true;
        }
        return false;
    }
}

void ClientApp::start_main_session(const std::string& user, std::shared_ptr<Connection> connection,
                                   bool used_passkey) {
    reconnect_.stop();  // a worker of an earlier session never applies to this one
    reconnect_.session_started();
    session_used_passkey_ = used_passkey;
    username = user;
    sock = std::move(connection);
    flags->set_current(sock.get());
    flags->set_intentional(false);
    std::string label = _current_server_label(session.active_server_entry());
    connected_server_names = {label};
    transfers->new_session();

    std::weak_ptr<Connection> weak_sock = sock;
    MainFrameHooks frame_hooks;
    frame_hooks.send = [weak_sock](const Json& message) {
        auto s = weak_sock.lock();
        return s && s->send(message);
    };
    frame_hooks.logout = [this] { logout(); };
    frame_hooks.exit = [this] { exit_application(); };
    frame_hooks.save_settings = [this] { save_user_config(user_config); };
    frame_hooks.submit_logs = [this] {
        on_submit_diagnostic_logs(frame, report_settings_from(user_config, session.active_server_entry()));
    };
    frame_hooks.server_manager = [this] { on_server_manager(); };
    set_media_hooks(frame_hooks, user_config, SoundService::instance());
    frame_hooks.settings_sounds = [this](SettingsServices& services) {
        const std::shared_ptr<SoundService>& sounds = SoundService::instance();
        services.local_packs = sounds->list_local_packs();
        services.fetch_packs = [sounds, settings = sound_settings_from(user_config)] {
            return sounds->list_available_packs(settings);
        };
        services.preview_sound = [this](const std::string& pack, int volume) {
            SoundService::instance()->play_sound(preview_sound_settings(sound_settings_from(user_config), pack, volume),
                                                 "receive.wav");
        };
    };
    frame_hooks.active_server_entry = [this] { return session.active_server_entry(); };
    frame_hooks.play_bot_audio = [](const Json& message) { return play_bot_speech(message); };
    frame_hooks.send_file_to = [this](const std::string& contact, wxWindow* parent) { send_file_to(contact, parent); };
    frame_hooks.file_transfers = [this] { on_file_transfers(); };
    frame_hooks.merge_directories = [this] {
        // The users go to whichever directory window is open when they arrive.
        start_directory_merge(user_config.data().value("server_entries", Json()), session.active_server_entry(),
                              username, session.session_password(), guard_.token(),
                              [this, asked = frame](std::vector<DirectoryUser> users) {
                                  if (frame && frame == asked) frame->on_directory_users_merged(users);
                              });
    };
    frame_hooks.resolve_server_entry = [this](const std::string& name) {
        return resolve_server_entry_by_name(name, session.active_server_entry(),
                                            dedupe_server_entries(user_config.data().value("server_entries", Json())));
    };
    frame_hooks.send_direct_message = [this](const ServerEntry& entry, const std::string& recipient,
                                             const std::string& text,
                                             std::function<void(bool, const std::string&)> done) {
        // The session's password, else the one remembered for exactly that
        // server; looked up on the worker, as the keychain may be slow.
        auto password = [session_password = session.session_password(), settings = user_config, entry] {
            return session_password.empty() ? remembered_password_for(settings, entry, app_settings_context())
                                            : session_password;
        };
        start_direct_message(entry, username, recipient, text, password, guard_.token(), std::move(done));
    };
    frame_hooks.awaited = awaited_replies;
    frame_hooks.passkey_store = [this] {
        // Bound now, on the GUI thread, to the user and server of this
        // session; the keychain is then reached from the request's worker.
        ServerEntry server = session.active_server_entry();
        Json settings = user_config.data();
        std::string user = username;
        PasskeyStore store;
        store.map_key = app_credential_store().passkey_account(user, settings, server);
        store.save = [user, settings, server](const std::string& token) {
            return app_credential_store().store_passkey_token(user, token, settings, server);
        };
        store.remove = [user, settings, server] { app_credential_store().delete_passkey_token(user, settings, server); };
        return store;
    };
    frame_hooks.password_changed = [this](const std::string& new_password) { on_password_changed(new_password); };
    // Installing an update signs out and ends the program like Exit.
    frame_hooks.updates = default_update_services([this] { exit_application(); });
    frame = new MainFrame(user, label, user_config, frame_hooks);
    frame->Show();
    SetTopWindow(frame);
    startup_sound_timer_.StartOnce(250);

    begin_session(*sock, frame->current_status(), [this] { start_session_reader(); });
    // Tells only of a newer release.
    frame->on_check_updates(true);
}

void ClientApp::start_session_reader() {
    SessionReaderHooks hooks;
    std::weak_ptr<void> token = guard_.token();
    hooks.post = [token](std::function<void()> fn) { post_to_gui(token, std::move(fn)); };
    std::shared_ptr<SessionFlags> shared_flags = flags;
    const Connection* noted = sock.get();
    hooks.still_current = [shared_flags, noted] { return shared_flags->is_current(noted); };
    hooks.console = console;
    hooks.warn = [](const std::string& event, const Json& extra) { log_event("warn", event, extra); };
    hooks.dispatch = [this](const SessionMessage& m) { dispatch(m); };
    // Checked again when the call runs: the session may have been replaced
    // (logout and a new sign-in, a reconnection) since the reader posted it.
    hooks.on_banned = [this, noted] {
        if (flags->is_current(noted)) on_banned();
    };
    hooks.on_server_disconnect = [this, noted] {
        if (flags->is_current(noted)) on_server_disconnect();
    };
    hooks.awaited = awaited_replies.get();
    hooks.new_streamed_sink = [offers = transfers->shared_accepted_offers(), dir = app_paths().received_files_dir()] {
        return std::make_shared<StreamedFiles>(offers, dir);
    };
    std::thread([connection = sock, hooks, awaited = awaited_replies] { listen_loop(*connection, hooks); }).detach();
}

void ClientApp::dispatch(const SessionMessage& message) {
    if (!frame) return;
    // A handler that throws is caught by the session reader's posted call.
    if (message.target == SessionTarget::Application) {
        transfers->dispatch(message.action, message.message, dynamic_cast<StreamedFiles*>(message.streamed.get()));
    } else if (message.target == SessionTarget::MainWindow) {
        frame->on_session_message(message);
    }
}

TransferServices ClientApp::transfer_services() {
    TransferServices s;
    s.send = [this](const Json& message) { return sock && sock->send(message); };
    s.has_chat = [this](const std::string& user) { return frame && frame->has_conversation(user); };
    s.system_line = [this](const std::string& user, const std::string& text) {
        if (frame) frame->conversation_system_line(user, text);
    };
    s.error_line = [this](const std::string& user, const std::string& text) {
        if (frame) frame->conversation_error_line(user, text);
    };
    s.play_sound = [this](const std::string& sound) {
        SoundService::instance()->play_sound(sound_settings_from(user_config), sound);
    };
    s.notify = [](const std::string& title, const std::string& text) { show_notification(title, text); };
    s.announce = [this, play = s.play_sound](const AnnouncedEvent& event, const std::string& title,
                                             const std::string& text) {
        if (frame) {
            frame->announce(event, title, text, 5);
            return;
        }
        play(announce_kind_info(event.kind).sound);
        if (!title.empty()) show_notification(title, text);
    };
    s.notice = [this](const std::string& title, const std::string& text, bool error) {
        if (!frame) return;
        ServerNotice notice;
        notice.kind = "file_transfer:" + title;
        notice.title = title;
        notice.text = text;
        notice.style = error ? NoticeStyle::Error : NoticeStyle::Information;
        frame->notices().push(std::move(notice));
    };
    s.error_box = [this](const std::string& title, const std::string& text) {
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK | wxICON_ERROR, frame);
    };
    s.ask = [this](const std::string& sender, const std::string& transfer_id, const std::string& text,
                   std::function<void(bool)> answer) {
        // Nobody can be asked (no window, or a flood of offers filled the
        // queue): declined, so that the sender does not wait for ever.
        if (!frame) {
            answer(false);
            return;
        }
        // Queued with the other boxes; shown over the chat with the sender
        // when there is one.
        auto yes = std::make_shared<bool>(false);
        ServerNotice notice;
        notice.kind = "file_offer";
        notice.title = "File Transfer Request";
        notice.text = text;
        notice.style = NoticeStyle::Question;
        notice.merge = NoticeMerge::PerKey;
        notice.key = transfer_id;
        notice.show = [this, sender, text, yes] {
            wxWindow* parent = frame ? frame->get_chat(sender) : nullptr;
            if (!parent) parent = frame;
            *yes = wxMessageBox(wxString::FromUTF8(text), "File Transfer Request", wxYES_NO | wxICON_QUESTION,
                                parent) == wxYES;
        };
        notice.on_answer = [answer, yes](bool) { answer(*yes); };
        if (!frame->notices().push(std::move(notice))) answer(false);
    };
    s.open = [](const std::filesystem::path& path) { open_local_path(path); };
    s.start_sending = [this](std::vector<std::filesystem::path> paths, std::string id, std::string to) {
        start_sending_worker(std::move(paths), std::move(id), std::move(to));
    };
    s.received_dir = [] { return app_paths().received_files_dir(); };
    s.auto_open = [this] { return user_config.flag("auto_open_received_files", true); };
    s.console = console;
    return s;
}

void ClientApp::start_sending_worker(std::vector<std::filesystem::path> paths, std::string transfer_id,
                                     std::string to) {
    std::weak_ptr<void> token = guard_.token();
    std::weak_ptr<Connection> connection = sock;
    std::thread([this, token, connection, paths = std::move(paths), transfer_id = std::move(transfer_id),
                 to = std::move(to)] {
        std::string error;
        // The worker holds the connection only while it writes; a lost
        // session ends the line with a write failure.
        LineOut out;
        out.begin = [connection] {
            auto c = connection.lock();
            return c && c->begin_line();
        };
        out.write = [connection](std::string part) {
            auto c = connection.lock();
            return c && c->write_part(std::move(part));
        };
        out.end = [connection] {
            auto c = connection.lock();
            return c && c->end_line();
        };
        if (!send_file_data(paths, transfer_id, to, out, &error)) {
            post_to_gui(token, [this, to, error] { transfers->_on_file_send_error(to, error); });
            return;
        }
        std::vector<std::string> names;
        for (const auto& p : paths) names.push_back(p.filename().string());
        post_to_gui(token, [this, to, names, paths] { transfers->_on_files_sent(to, names, paths); });
    }).detach();
}

void ClientApp::send_file_to(const std::string& contact, wxWindow* parent) {
    if (!parent && frame) parent = frame->get_chat(contact);
    if (!parent) parent = frame;
    wxFileDialog dialog(parent, "Choose file(s) to send", "", "", "All files (*.*)|*.*",
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    std::vector<std::filesystem::path> paths;
    for (const auto& p : chosen) paths.emplace_back(p.utf8_string());
    transfers->send_files(contact, paths);
}

void ClientApp::on_file_transfers() {
    FileTransfersDialog dialog(frame, transfers->transfer_history.records(),
                               [](const std::string& path) { open_local_path(path); });
    dialog.ShowModal();
}

void ClientApp::close_session_connection() {
    flags->set_current(nullptr);
    if (sock) sock->close();
}

void ClientApp::_restore_window() {
    if (!frame) return;
    if (!frame->IsShown() || frame->has_tray_icon() || frame->IsIconized()) frame->restore_from_tray();
    frame->Raise();
    frame->SetFocus();
}

void ClientApp::on_banned() { _return_to_login("You have been banned.", "Banned"); }

void ClientApp::_return_to_login(const wxString& message, const wxString& title) {
    if (flags->intentional()) return;
    flags->set_intentional(true);
    reconnect_.stop();
    close_session_connection();
    SetExitOnFrameDelete(false);
    MainFrame* old = frame;
    if (old) {
        old->notices().stop();
        old->Hide();
        old->remove_tray_icon();
    }
    // A box or dialog of the session may be open below this call: it goes
    // first, and the old window is destroyed only after it has returned.
    after_session_modals([this, old, message, title] {
        wxMessageBox(message, title, wxOK | wxICON_ERROR);
        flags->set_intentional(false);
        frame = nullptr;
        bool signed_in = show_login_dialog();
        if (old) {
            old->exiting = true;
            old->Destroy();
        }
        SetExitOnFrameDelete(true);
        if (!signed_in) ExitMainLoop();
    });
}

void ClientApp::after_session_modals(std::function<void()> then) {
    ModalDialogs::end_all();
    if (ModalDialogs::count() == 0) {
        then();
        return;
    }
    // A later end of the session (exit after a ban) replaces an earlier one.
    after_modals_ = std::move(then);
    after_modals_timer_.Start(20);
}

void ClientApp::on_after_modals_timer() {
    if (ModalDialogs::count() > 0) {
        ModalDialogs::end_all();  // also one that opened since
        return;
    }
    after_modals_timer_.Stop();
    auto then = std::move(after_modals_);
    after_modals_ = nullptr;
    if (then) then();
}

void ClientApp::on_server_disconnect() {
    if (flags->intentional()) return;
    close_session_connection();
    if (frame) frame->refresh_connection_title(false);
    if (frame)
        frame->announce({AnnounceKind::ConnectionLost, "", ""}, "Connection lost", "Reconnecting in the background...", 6);
    else
        show_notification("Connection lost", "Reconnecting in the background...", 6);
    _start_reconnect_loop();
}

void ClientApp::notify_for_reconnect(std::uint64_t generation, const std::string& title, const std::string& text,
                                     int seconds) {
    // A worker of a session that has ended since (logout, ban) says nothing.
    if (reconnect_.current(generation)) show_notification(title, text, seconds);
}

void ClientApp::_start_reconnect_loop() {
    auto start = reconnect_.begin(flags->intentional());
    if (!start) return;
    ReconnectJob job = make_reconnect_job(username, session_used_passkey_, session.session_password(),
                                          session.active_server_entry(), user_config.text("username"),
                                          user_config.text("autologin_mode"));
    job.generation = start->generation;

    // The worker holds copies only; what it reports comes back posted and is
    // checked against the session running then.
    ReconnectHooks hooks;
    std::weak_ptr<void> token = guard_.token();
    const std::uint64_t generation = start->generation;
    SignInServices services = sign_in_services();
    hooks.sign_in_password = [services](const ReconnectJob& j) {
        SessionState state;
        return perform_login(state, j.user, j.password, &j.server, services, true, false);
    };
    hooks.sign_in_passkey = [services](const ReconnectJob& j) {
        SessionState state;
        return perform_passkey_login(state, j.user, &j.server, services, true, false);
    };
    hooks.load_password = [settings = user_config, context = app_settings_context()](const ReconnectJob& j) {
        return remembered_password_for(settings, j.server, context);
    };
    hooks.notify = [this, token, generation](const std::string& title, const std::string& text, int seconds) {
        post_to_gui(token, [=, this] { notify_for_reconnect(generation, title, text, seconds); });
    };
    hooks.succeeded = [this, token, generation](SignInResult result, const ReconnectJob& used) {
        auto connection = result.connection;
        post_to_gui(token, [this, generation, result = std::move(result), used] {
            _apply_reconnected_session(generation, result, used);
        });
        // Nobody will take it when the application is gone.
        if (token.expired() && connection) connection->close();
    };
    hooks.ended = [this, token, generation](bool) {
        post_to_gui(token, [this, generation] { reconnect_.ended(generation); });
    };
    std::thread([job, stop = start->stop, hooks] { run_reconnect(job, *stop, hooks); }).detach();
}

void ClientApp::_apply_reconnected_session(std::uint64_t generation, SignInResult result, const ReconnectJob& used) {
    if (flags->intentional() || !frame || !reconnect_.accept(generation)) {
        // Logout, exit or a ban came first: the new connection is dropped.
        if (result.connection) result.connection->close();
        return;
    }
    sock = std::move(result.connection);
    flags->set_current(sock.get());
    flags->set_intentional(false);
    session.set_session(used.password, used.server);
    frame->set_socket(sock);
    frame->refresh_connection_title(true);
    frame->announce({AnnounceKind::ConnectionBack, "", ""}, "Reconnected",
                    "Connected to " + _current_server_label(session.active_server_entry()) + ".", 5);
    std::shared_ptr<Connection> connection = sock;
    resume_reconnected_session(
        frame->current_status(), [connection](const Json& line) { return connection->send(line); },
        [this] { start_session_reader(); });
}

void ClientApp::logout() {
    if (frame) frame->exiting = true;
    flags->set_intentional(true);
    reconnect_.stop();
    if (sock) sock->send(msg::logout());
    close_session_connection();
    SoundService::instance()->play_sound(sound_settings_from(user_config), "logout.wav");
    SetExitOnFrameDelete(false);
    MainFrame* old = frame;
    frame = nullptr;
    if (old) {
        old->notices().stop();
        old->remove_tray_icon();
        old->Hide();
    }
    after_session_modals([this, old] {
        if (old) old->Destroy();
        flags->set_intentional(false);
        // The login loop runs once the menu or button handler that got here
        // has returned: the old window is gone by then.
        CallAfter([this] {
            bool signed_in = show_login_dialog();
            SetExitOnFrameDelete(true);
            if (!signed_in) ExitMainLoop();
        });
    });
}

void ClientApp::on_server_manager() {
    auto entries = dedupe_server_entries(user_config.data().value("server_entries", Json::array()));
    if (entries.empty()) entries.push_back(normalize_server_entry(session.active_server_entry()));
    ServerManagerDialog dialog(frame, entries, user_config.text("primary_server_name"));
    if (dialog.ShowModal() != wxID_OK) return;
    auto result = dialog.get_entries();
    if (result.empty()) {
        wxMessageBox("At least one server entry is required.", "Server Manager", wxOK | wxICON_INFORMATION, frame);
        return;
    }
    const std::filesystem::path client_conf = app_paths().client_conf_path();
    const ServerEntry password_server = credential_server_entry(user_config.data(), client_conf);
    user_config.set("server_entries", server_entries_to_json(result));
    std::string primary = dialog.get_primary_server_name();
    if (!primary.empty()) user_config.set("primary_server_name", primary);
    std::string last = user_config.text("last_server_name");
    bool last_listed = false;
    for (const auto& e : result) last_listed = last_listed || e.name == last;
    if (!last_listed) user_config.set("last_server_name", primary.empty() ? result.front().name : primary);
    // The remembered password never follows the list to another server.
    drop_password_of_moved_server(user_config, password_server, client_conf);
    save_user_config(user_config);
    wxMessageBox("Server list updated. Changes apply on next login.", "Server Manager", wxOK | wxICON_INFORMATION,
                 frame);
}

void ClientApp::on_password_changed(const std::string& new_password) {
    // Reconnection signs in with the new password from now on.
    session.set_session(new_password, session.active_server_entry());
    // So does the next automatic sign-in to this server, when this user is
    // remembered here; what is remembered for other servers stays.
    remember_changed_password(user_config, username, session.active_server_entry(), new_password,
                              app_settings_context());
}

void ClientApp::exit_application() {
    console("Exiting application...");
    flags->set_intentional(true);
    reconnect_.stop();
    if (sock) sock->send(msg::logout());
    close_session_connection();
    if (frame) {
        frame->notices().stop();
        frame->remove_tray_icon();
        frame->exiting = true;
        frame->Hide();
    }
    after_session_modals([this] {
        if (frame) {
            frame->Destroy();
            frame = nullptr;
        }
        ExitMainLoop();
    });
}

}  // namespace pellix
