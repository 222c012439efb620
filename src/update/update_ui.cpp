/*
 * Takes the user through an update: the check, the offer, the download with its progress window,
 * the installation and the program's exit. Network work runs on detached threads that touch no
 * member themselves and hand their results to post_to_gui() with a weak token of the controller. A
 * check ends in on_check_result(), a Yes leads to accept(), and a finished download to
 * on_download_done(), which installs and then calls leave. Each download has its own shared cancel
 * flag, set from the window or the controller and read by the worker.
 */
#include "update/update_ui.h"

#include "app/modal_dialogs.h"
#include "config/paths.h"
#include "platform/accessibility.h"
#include "ui/chat/links.h"
#include "ui/help/help_window.h"
#include "ui/main/server_notice_boxes.h"
#include "ui/shown_text.h"
#include "ui/window_layout.h"

#include <wx/gauge.h>
#include <algorithm>
#include <wx/utils.h>
#include <wx/wx.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pellix {

// Each entry is a function that runs when it is needed, not here, so the environment variables are
// read anew for each check and each accepted offer.
UpdateServices default_update_services(std::function<void()> leave) {
    UpdateServices s;
    s.environment = [] {
        UpdateEnvironment env = default_update_environment();
        // Where a local release server answers instead (development, tests);
        // the signature check stays as it is.
        if (const char* api = std::getenv("PELLIX_UPDATE_API_URL"); api && *api) env.api_base = api;
        if (const char* ca = std::getenv("PELLIX_UPDATE_CA_FILE"); ca && *ca) env.ca_file = ca;
        return env;
    };
    s.installed_by_installer = [] { return app_paths().installed_by_installer(); };
    s.temp_dir = [] {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : dir;
    };
    // No launcher is set, so install_update() uses the system's own. The process id is that of
    // this program, whose end the archive and macOS scripts wait for.
    s.install = [](const DownloadedUpdate& download, bool installer) {
        InstallRequest r;
        r.os = default_update_environment().os;
        r.installer = installer;
        r.download = download;
        r.program_dir = app_paths().program_dir();
        r.macos_bundle = app_paths().macos_bundle_path();
        r.pid = static_cast<long>(::getpid());
        return install_update(r);
    };
    // The https test comes first and short-circuits, so another kind of address is never handed to
    // open_path_or_url().
    s.open_page = [](const std::string& url) { return is_https_url(url) && open_path_or_url(url); };
    s.leave = std::move(leave);
    return s;
}

// ---- progress dialog ----

UpdateProgressDialog::UpdateProgressDialog(wxWindow* parent, std::function<void()> on_cancel)
    : wxDialog(parent, wxID_ANY, "Downloading Update", wxDefaultPosition, wxSize(420, 160)),
      on_cancel_(std::move(on_cancel)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    message_ = new wxStaticText(this, wxID_ANY, "Starting download...");
    root->Add(message_, 0, wxEXPAND | wxALL, 10);
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(360, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    set_accessible_name(gauge_, "Download progress");
    root->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    cancel_ = new wxButton(this, wxID_CANCEL, "&Cancel");
    cancel_->SetToolTip("Stop the download; nothing is installed.");
    root->Add(cancel_, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "general");
    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); });
    // Escape and the title bar's close cancel too; the dialog stays up until
    // the download has stopped and its folder is gone.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // wxWidgets allows a veto only when CanVeto() is true. The veto keeps the window on
        // screen; drop_progress() destroys it later.
        if (event.CanVeto()) event.Veto();
        cancel();
    });
    SetEscapeId(wxID_CANCEL);
    CentreOnParent();
    // Every other window waits while this one is up (the event loop runs on).
    disabler_ = std::make_unique<wxWindowDisabler>(this);
    Show();
    cancel_->SetFocus();
}

UpdateProgressDialog::~UpdateProgressDialog() = default;

// Has to run before the dialog is hidden or destroyed: with the program's other windows still
// disabled, the system could give the focus to another program. A second call does nothing.
void UpdateProgressDialog::release_windows() { disabler_.reset(); }

void UpdateProgressDialog::set_progress(const DownloadProgress& progress) {
    // Figures posted before the cancel can still arrive after it and would overwrite
    // "Cancelling...".
    if (cancelled_) return;
    gauge_->SetValue(std::clamp(progress.percent, 0, 100));
    message_->SetLabel(wxString::FromUTF8(progress.message));
}

wxString UpdateProgressDialog::message() const { return message_->GetLabel(); }

int UpdateProgressDialog::percent() const { return gauge_->GetValue(); }

void UpdateProgressDialog::cancel() {
    // The button, Escape and the title bar all end up here; only the first counts, so on_cancel_
    // runs once. The window is not closed here, as the worker has yet to stop.
    if (cancelled_) return;
    cancelled_ = true;
    message_->SetLabel("Cancelling...");
    cancel_->Disable();
    if (on_cancel_) on_cancel_();
}

// ---- controller ----

UpdateController::UpdateController(wxWindow* parent, ServerNoticeBoxes& notices, UpdateServices services,
                                   std::function<void(bool)> set_checking)
    : parent_(parent), notices_(notices), services_(std::move(services)), set_checking_(std::move(set_checking)) {}

UpdateController::~UpdateController() {
    // A download still running stops; its result finds nobody. The dialog
    // goes with the window that owns it, the other windows enabled first.
    if (cancel_flag_) *cancel_flag_ = true;
    if (progress_) progress_->release_windows();
}

namespace {
// The longest release page address an offer shows.
constexpr std::size_t kShownPageChars = 500;
}  // namespace

std::string UpdateController::offer_text(const std::string& tag, OsKind os, const std::string& release_page) {
    std::string text = "A new version is available: " + tag + "\nYou are currently running " + VERSION_TAG + ".\n\n";
    // Yes opens the page the feed names: the box shows which one.
    if (os == OsKind::Linux)
        return text + "Would you like to open its release page?\n" + shown_inline(release_page, kShownPageChars);
    return text + "Would you like to download and install it?";
}

void UpdateController::box(const std::string& title, const std::string& text, bool error) {
    ServerNotice notice;
    // The title is part of the kind, so boxes with different titles, such as "No Updates" and
    // "Update Error", are of different kinds.
    notice.kind = "update:" + title;
    notice.title = title;
    notice.text = text;
    notice.style = error ? NoticeStyle::Error : NoticeStyle::Information;
    notice.merge = NoticeMerge::Latest;
    notices_.push(std::move(notice));
}

void UpdateController::check(bool silent) {
    if (checking_) return;
    UpdateEnvironment env = services_.environment ? services_.environment() : default_update_environment();
    // Stays set until on_check_result() clears it, which keeps a second check from starting
    // meanwhile. The environment was read just before and is copied into the thread, so the worker
    // needs nothing from the controller.
    checking_ = true;
    if (set_checking_) set_checking_(true);
    std::weak_ptr<void> owner = guard_.token();
    std::thread([this, owner, env, silent] {
        UpdateCheckResult result = run_update_check(env);
        post_to_gui(owner, [this, silent, result, os = env.os] { on_check_result(silent, result, os); });
    }).detach();
}

void UpdateController::on_check_result(bool silent, const UpdateCheckResult& result, OsKind os) {
    checking_ = false;
    if (set_checking_) set_checking_(false);
    // An offer is shown even after a silent check; silent holds back only the error and the
    // "latest version" box further down.
    if (result.tag) {
        // The offer carries its own check's context.
        UpdateContext context = result.context;
        // Shared by the two callbacks below: show stores the reply of its own message box, and
        // on_answer reads it from here instead of from its argument.
        auto yes = std::make_shared<bool>(false);
        ServerNotice notice;
        notice.kind = "update_available";
        notice.title = "Update Available";
        notice.text = offer_text(*result.tag, os, context.release_page);
        notice.style = NoticeStyle::Question;
        notice.merge = NoticeMerge::Latest;
        notice.show = [this, yes, text = notice.text] {
            *yes = wxMessageBox(wxString::FromUTF8(text), "Update Available", wxYES_NO | wxICON_INFORMATION,
                                parent_) == wxYES;
        };
        std::weak_ptr<void> owner = guard_.token();
        notice.on_answer = [this, owner, yes, context](bool) {
            // The answer can come after the controller has gone, so the token is tested before
            // accept() is called.
            if (*yes && owner.lock()) accept(context);
        };
        notices_.push(std::move(notice));
        return;
    }
    if (silent) return;
    if (result.error) {
        box("Update Check Failed", "Could not check for updates:\n" + *result.error, true);
    } else {
        box("No Updates", std::string("You are running the latest version, ") + VERSION_TAG + ".", false);
    }
}

void UpdateController::accept(const UpdateContext& context) {
    if (progress_) return;  // one download at a time
    UpdateEnvironment env = services_.environment ? services_.environment() : default_update_environment();
    if (env.os == OsKind::Linux) {
        // No installation step here: the release page, in the browser.
        if (!services_.open_page || !services_.open_page(context.release_page)) {
            box("Update Error", "Could not open the release page:\n" + shown_inline(context.release_page, kShownPageChars),
            true);
        }
        return;
    }
    DownloadRequest request;
    request.context = context;
    request.tag = context.tag;
    // Elsewhere than on Windows this stays false, and on Windows it decides between the installer
    // and the archive.
    request.installer = env.os == OsKind::Windows && services_.installed_by_installer && services_.installed_by_installer();
    request.temp_dir = services_.temp_dir ? services_.temp_dir() : std::filesystem::temp_directory_path();
    // The worker and the dialog share ownership of the flag, so both can still use it after the
    // controller has dropped its own reference. A new flag for each download keeps an earlier
    // cancel from stopping a later one.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    cancel_flag_ = flag;
    progress_ = new UpdateProgressDialog(parent_, [flag] { *flag = true; });
    wait_ = std::make_unique<ModalWait>([this] { abandon_download(); });
    std::weak_ptr<void> owner = guard_.token();
    bool installer = request.installer;
    std::thread([this, owner, env, request, flag, installer] {
        // At most ten figures a second, and every change of the percentage.
        auto last_post = std::chrono::steady_clock::time_point{};
        int last_percent = -1;
        // Example: after 37 percent is posted, another 37 arriving 40 ms later is dropped, but a
        // 38 is posted at once. The start values let the first figure through. The references to
        // the two locals stay valid because the download finishes inside this thread function.
        auto progress = [this, owner, &last_post, &last_percent](const DownloadProgress& p) {
            auto now = std::chrono::steady_clock::now();
            if (p.percent == last_percent && now - last_post < std::chrono::milliseconds(100)) return;
            last_post = now;
            last_percent = p.percent;
            post_to_gui(owner, [this, p] {
                // A figure may still be waiting in the event queue when drop_progress() has
                // already set the pointer to null.
                if (progress_) progress_->set_progress(p);
            });
        };
        DownloadedUpdate result = download_and_verify_update(request, env, progress, [flag] { return flag->load(); });
        // The flag is read when this runs on the GUI side, not when the worker ends, so a cancel
        // pressed in between still counts.
        post_to_gui(owner, [this, result, installer, flag] { on_download_done(result, installer, flag->load()); });
    }).detach();
}

void UpdateController::abandon_download() {
    // Set before the test below, so that the worker is told to stop even when there is no window
    // left.
    if (cancel_flag_) *cancel_flag_ = true;
    if (!progress_) return;
    progress_->release_windows();
    progress_->Hide();
    // Not from inside the call that ends the waits: from the event loop.
    std::weak_ptr<void> owner = guard_.token();
    // drop_progress() resets wait_, the object that was given the callback now running, so it must
    // not be destroyed from within. The token covers the controller going away before the event
    // loop gets here.
    parent_->CallAfter([this, owner] {
        if (owner.lock()) drop_progress();
    });
}

void UpdateController::drop_progress() {
    if (progress_) {
        progress_->release_windows();
        // Top-level wxWidgets windows are ended with Destroy(), which lets pending events finish,
        // and not with delete. Clearing the pointer afterwards lets accept() start a new download.
        progress_->Destroy();
        progress_ = nullptr;
    }
    wait_.reset();
}

void UpdateController::on_download_done(const DownloadedUpdate& result, bool installer, bool cancelled) {
    drop_progress();
    cancel_flag_.reset();
    if (cancelled) {
        // Cancel pressed as the last bytes came in still installs nothing.
        std::error_code ec;
        // A verified download still has its folder and it has to go now; for a failed one
        // download_and_verify_update() has already removed it.
        if (result.ok) std::filesystem::remove_all(result.dir, ec);
        return;
    }
    if (!result.ok) {
        // A cancel was the user's own choice: nothing to tell.
        if (result.failure != DownloadedUpdate::Failure::Cancelled) box("Update Error", result.error, true);
        return;
    }
    std::optional<std::string> failed =
        services_.install ? services_.install(result, installer) : std::optional<std::string>("no installer");
    // A returned text is the reason of a failure. The folder is removed only in that case: after a
    // successful start it holds the script that is running.
    if (failed) {
        std::error_code ec;
        std::filesystem::remove_all(result.dir, ec);
        box("Update Error", "Failed to install update:\n" + *failed, true);
        return;
    }
    // Leaving comes last and is part of the installation, since the archive and macOS scripts
    // replace nothing until this process has ended.
    if (services_.leave) services_.leave();
}

}  // namespace pellix
