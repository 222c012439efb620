/*
 * Binds the report flows to wxWidgets boxes and keeps a progress box moving while a worker
 * uploads. upload_report_with_progress starts the worker, then runs a nested event loop until a
 * result is posted, Cancel is noticed or the session ends. The callbacks share the locals result
 * and cancelled, and whichever comes in ends the loop.
 */
#include "diagnostics/report_prompt.h"

#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "diagnostics/event_log.h"
#include "media/notifications.h"

#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

namespace pellix {

// env is copied into the upload hook, but parent is kept as a plain pointer, so the window must
// outlive the returned ReportUi.
ReportUi desktop_report_ui(wxWindow* parent, const ReportEnvironment& env) {
    ReportUi ui;
    ui.ask_yes_no = [parent](const std::string& text, const std::string& title) {
        return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxYES_NO | wxICON_QUESTION,
                            parent) == wxYES;
    };
    ui.message = [parent](const std::string& text, const std::string& title, BoxIcon icon) {
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title),
                     wxOK | (icon == BoxIcon::Error ? wxICON_ERROR : wxICON_INFORMATION), parent);
    };
    ui.notify = [](const std::string& title, const std::string& text, int seconds) {
        show_notification(title, text, seconds);
    };
    ui.log = [](const std::string& level, const std::string& event, const std::optional<Json>& extra) {
        log_event(level, event, extra);
    };
    ui.upload = [parent, env](const ReportSettings& settings, const std::string& reason) {
        return upload_report_with_progress(parent, settings, reason, env);
    };
    return ui;
}

std::optional<SubmitResult> upload_report_with_progress(wxWindow* parent, const ReportSettings& settings,
                                                        const std::string& reason, const ReportEnvironment& env) {
    std::optional<SubmitResult> result;
    bool cancelled = false;
    wxGUIEventLoop loop;
    bool waiting_in_loop = false;
    // A callback may fire before loop.Run(), when there is no running loop to exit. It then only
    // leaves its mark in result or cancelled, and the test before Run() skips the wait.
    auto stop_waiting = [&] {
        if (waiting_in_loop) loop.ScheduleExit();
    };
    wxProgressDialog progress("Submit Diagnostics", "Submitting diagnostic logs...", 100, parent,
                              wxPD_APP_MODAL | wxPD_CAN_ABORT);
    // The result is posted for this call only: once it has returned (the
    // user cancelled), a late result finds its guard gone and is dropped.
    GuiGuard guard;
    std::weak_ptr<void> token = guard.token();
    // The result callback refers to locals of this function, so it must not run after the return.
    // The worker holds the token only weakly; otherwise it would keep the guard's token alive
    // itself.
    auto upload = ReportUpload::start(
        settings, reason, env, [token](std::function<void()> call) { post_to_gui(token, std::move(call)); },
        [&](const SubmitResult& r) {
            result = r;
            stop_waiting();
        });
    // Keeps the box moving and notices its Cancel button.
    wxTimer pulse;
    pulse.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Once an outcome is in, later ticks do nothing, so a Cancel click after the result no
        // longer discards it.
        if (result || cancelled) return;
        if (!progress.Pulse()) {
            cancelled = true;
            upload->cancel();
            stop_waiting();
        }
    });
    pulse.Start(100);
    // The session may end meanwhile (a ban): that cancels the upload like
    // the user would, before the window under this box goes.
    ModalWait session_may_end([&] {
        if (result || cancelled) return;
        cancelled = true;
        upload->cancel();
        stop_waiting();
    });
    if (!result && !cancelled) {
        waiting_in_loop = true;
        loop.Run();
        waiting_in_loop = false;
    }
    pulse.Stop();
    // Tested first, so cancelling wins if both are set, and the flows then stay silent.
    if (cancelled) return std::nullopt;
    return result;
}

bool prompt_submit_logs(wxWindow* parent, const ReportSettings& settings, const std::string& reason,
                        const std::string& intro) {
    return prompt_submit_logs_flow(desktop_report_ui(parent), settings, reason, intro);
}

// The returned bool can be ignored because the flow has already shown and logged the outcome.
void on_submit_diagnostic_logs(wxWindow* parent, const ReportSettings& settings) {
    submit_logs_menu_flow(desktop_report_ui(parent), settings);
}

}  // namespace pellix
