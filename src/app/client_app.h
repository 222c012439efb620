// The application object: owns everything that outlives a window (settings,
// the session connection and its reader, the main window of the session).
// GUI thread unless a member says otherwise.
#pragma once

#include "app/gui_post.h"
#include "app/reconnect.h"
#include "app/session_reader.h"
#include "app/sign_in.h"
#include "app/single_instance.h"
#include "config/user_settings.h"
#include "ui/account/invite.h"
#include "ui/transfer/transfer_flow.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class wxSingleInstanceChecker;

namespace pellix {

class MainFrame;

// What the session reader thread may look at: which connection is current
// and whether it is being closed on purpose. Shared with the reader so it
// never touches the application object itself.
class SessionFlags {
public:
    void set_current(const Connection* connection) {
        std::lock_guard lock(mutex_);
        current_ = connection;
    }
    bool is_current(const Connection* connection) const {
        std::lock_guard lock(mutex_);
        return current_ == connection && !intentional_disconnect_;
    }
    void set_intentional(bool value) {
        std::lock_guard lock(mutex_);
        intentional_disconnect_ = value;
    }
    bool intentional() const {
        std::lock_guard lock(mutex_);
        return intentional_disconnect_;
    }

private:
    mutable std::mutex mutex_;
    const Connection* current_ = nullptr;
    bool intentional_disconnect_ = false;
};

class ClientApp : public wxApp {
public:
    ClientApp();
    ~ClientApp() override;
    bool OnInit() override;
    int OnExit() override;

    // The login dialog loop: true once a session started, false when the
    // user closed the dialog.
    bool show_login_dialog();
    void start_main_session(const std::string& user, std::shared_ptr<Connection> connection,
                            bool used_passkey = false);
    void _restore_window();
    void on_banned();
    void _return_to_login(const wxString& message, const wxString& title);
    void on_server_disconnect();
    void _start_reconnect_loop();
    // A reconnect worker's new connection: swapped into every open window
    // when it still belongs to the session running now, else closed.
    void _apply_reconnected_session(std::uint64_t generation, SignInResult result, const ReconnectJob& used);
    // Logs out and ends the program.
    void exit_application();
    // Logs out and returns to the login dialog.
    void logout();
    // The main window's "Server Manager": edits and saves the server list.
    void on_server_manager();
    // Lets the user choose files and offers them to `contact`. The file
    // dialog opens over `parent`, else the chat with the contact, else the
    // main window.
    void send_file_to(const std::string& contact, wxWindow* parent = nullptr);
    // The File Transfers window over the main window.
    void on_file_transfers();
    // The server confirmed a password change: reconnection, and the
    // remembered password when the user chose to be remembered, use the new one.
    void on_password_changed(const std::string& new_password);

    // Set when start-up found a running instance and brought it forward:
    // this process then ends without a window, successfully.
    static inline bool handed_off = false;
    // Set by main() when it asked the toolkit not to probe OpenGL.
    static inline bool gl_disabled_for_toolkit = false;
    // The command line's arguments as the bytes the system gave (set by
    // main before the toolkit starts): the toolkit's own copy drops an
    // argument that is not valid UTF-8.
    static inline std::vector<std::string> launch_arguments;

    UserSettings user_config;
    std::optional<InviteContext> launch_invite_context;
    SessionState session;
    std::string username;
    std::shared_ptr<Connection> sock;
    std::set<std::string> connected_server_names;
    MainFrame* frame = nullptr;
    std::shared_ptr<SessionFlags> flags = std::make_shared<SessionFlags>();
    // Shared with the reader thread, which may outlive a closing session.
    std::shared_ptr<AwaitedReplies> awaited_replies = std::make_shared<AwaitedReplies>();
    // Offers, accepted offers and the transfer history of this run.
    std::unique_ptr<TransferFlow> transfers;

private:
    SignInServices sign_in_services();
    SignInResult sign_in(bool passkey, const std::string& user, const std::string& password,
                         const ServerEntry& server, bool suppress_errors);
    // Runs `attempt` on a worker under a busy window.
    SignInResult run_sign_in(const std::function<SignInResult(const SignInServices&)>& attempt);
    // Once the start-up lookup has answered: its password goes into the
    // settings record, which holds it from then on.
    void settle_startup_password();
    bool try_autologin();
    void dispatch(const SessionMessage& message);
    TransferServices transfer_services();
    void start_sending_worker(std::vector<std::filesystem::path> paths, std::string transfer_id, std::string to);
    void start_session_reader();
    void notify_for_reconnect(std::uint64_t generation, const std::string& title, const std::string& text,
                              int seconds);
    void close_session_connection();
    // Ends every open modal dialog and runs `then` once they have all
    // returned (at once when none is open).
    void after_session_modals(std::function<void()> then);
    void on_after_modals_timer();

    std::unique_ptr<wxSingleInstanceChecker> instance_checker_;
    std::unique_ptr<RestoreListener> restore_listener_;
    wxTimer startup_sound_timer_;
    wxTimer after_modals_timer_;
    std::function<void()> after_modals_;
    ReconnectControl reconnect_;
    bool session_used_passkey_ = false;
    // The remembered password of the settings loaded at start, until the
    // record holds it or a sign-in replaced it (null then).
    std::shared_ptr<const PendingPassword> startup_password_;
    GuiGuard guard_;
};

}  // namespace pellix
