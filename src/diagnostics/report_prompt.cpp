#include "diagnostics/report_prompt.h"

#include "diagnostics/event_log.h"
#include "media/notifications.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <memory>

namespace pellix {

ReportUi desktop_report_ui(wxWindow* parent) {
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
    return ui;
}

bool prompt_submit_logs(wxWindow* parent, const ReportSettings& settings, const std::string& reason,
                        const std::string& intro) {
    // The upload blocks this thread for a few seconds at most: a busy
    // cursor shows it between the answer Yes and the result box.
    std::unique_ptr<wxBusyCursor> busy;
    ReportUi ui = desktop_report_ui(parent);
    auto ask = ui.ask_yes_no;
    ui.ask_yes_no = [&](const std::string& text, const std::string& title) {
        bool yes = ask(text, title);
        if (yes) busy = std::make_unique<wxBusyCursor>();
        return yes;
    };
    auto message = ui.message;
    ui.message = [&](const std::string& text, const std::string& title, BoxIcon icon) {
        busy.reset();
        message(text, title, icon);
    };
    return prompt_submit_logs_flow(ui, settings, reason, intro);
}

void on_submit_diagnostic_logs(wxWindow* parent, const ReportSettings& settings) {
    ReportUi ui = desktop_report_ui(parent);
    auto message = ui.message;
    std::unique_ptr<wxBusyCursor> busy = std::make_unique<wxBusyCursor>();
    ui.message = [&](const std::string& text, const std::string& title, BoxIcon icon) {
        busy.reset();
        message(text, title, icon);
    };
    submit_logs_menu_flow(ui, settings);
}

}  // namespace pellix
