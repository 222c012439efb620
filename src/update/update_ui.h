// The windows of an update: the check started from the main window (and
// silently at every session start), the "Update Available" offer, the
// "Downloading Update" progress dialog, and the installation's exit.
//
// Threads: a check and a download each run on a worker thread of their own
// that holds only values (the environment, the context of its own check)
// and posts its progress and result onto the GUI thread through
// post_to_gui; a result for a controller that is gone is dropped. Every
// other function here runs on the GUI thread.
#pragma once

#include "app/gui_post.h"
#include "update/update_check.h"
#include "update/update_install.h"

#include <wx/dialog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class wxButton;
class wxGauge;
class wxStaticText;
class wxWindowDisabler;

namespace pellix {

class ModalWait;
class ServerNoticeBoxes;

// What the update windows ask of the program; tests give their own.
struct UpdateServices {
    // The environment of one check or download, made when it starts.
    std::function<UpdateEnvironment()> environment;
    // True for an installation made by the installer (Windows).
    std::function<bool()> installed_by_installer;
    // The system's temporary folder.
    std::function<std::filesystem::path()> temp_dir;
    // Writes and starts the script of a verified download; the reason when
    // that failed, nothing when it runs.
    std::function<std::optional<std::string>(const DownloadedUpdate&, bool installer)> install;
    // Opens a release page in the desktop's browser; false when it could not.
    std::function<bool(const std::string& url)> open_page;
    // Signs out and ends the program, so that the started script can work.
    std::function<void()> leave;
};

// The program's own services, ending with `leave`.
UpdateServices default_update_services(std::function<void()> leave);

// "Downloading Update": a message, a bar from 0 to 100 and Cancel. While it
// is up every other window of the program is disabled, yet the event loop
// (and so the session) runs on.
class UpdateProgressDialog : public wxDialog {
public:
    UpdateProgressDialog(wxWindow* parent, std::function<void()> on_cancel);
    ~UpdateProgressDialog() override;
    void set_progress(const DownloadProgress& progress);
    wxString message() const;
    int percent() const;
    bool cancelled() const { return cancelled_; }
    wxButton* cancel_button() const { return cancel_; }
    // Enables the other windows again (before the dialog goes).
    void release_windows();

private:
    void cancel();

    wxStaticText* message_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxButton* cancel_ = nullptr;
    std::function<void()> on_cancel_;
    bool cancelled_ = false;
    std::unique_ptr<wxWindowDisabler> disabler_;
};

class UpdateController {
public:
    // `set_checking` disables the "Check for Updates" button while a check
    // runs and enables it again when its result has been handled.
    UpdateController(wxWindow* parent, ServerNoticeBoxes& notices, UpdateServices services,
                     std::function<void(bool checking)> set_checking);
    ~UpdateController();

    // Starts a check unless one runs. Silent: only a newer release is told.
    void check(bool silent);
    bool checking() const { return checking_; }
    // Accepting an offer (what Yes in "Update Available" does).
    void accept(const UpdateContext& context);
    UpdateProgressDialog* progress_dialog() const { return progress_; }
    bool downloading() const { return progress_ != nullptr; }

    // The offer's text for this system.
    static std::string offer_text(const std::string& tag, OsKind os, const std::string& release_page);

private:
    void on_check_result(bool silent, const UpdateCheckResult& result, OsKind os);
    void on_download_done(const DownloadedUpdate& result, bool installer, bool cancelled);
    // The session ends while the dialog is up: the download stops and the
    // dialog goes at once; its result is then dropped.
    void abandon_download();
    void drop_progress();
    void box(const std::string& title, const std::string& text, bool error);

    wxWindow* parent_;
    ServerNoticeBoxes& notices_;
    UpdateServices services_;
    std::function<void(bool)> set_checking_;
    bool checking_ = false;
    UpdateProgressDialog* progress_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_flag_;
    // Counts the dialog with the open modal dialogs, which a session's end
    // closes before its windows go.
    std::unique_ptr<ModalWait> wait_;
    GuiGuard guard_;
};

}  // namespace pellix
