#include "diagnostics/report_flow.h"

namespace pellix {
namespace {

void tell_success(const ReportUi& ui) {
    if (ui.notify) ui.notify("Diagnostics", "Logs submitted successfully.", 4);
    if (ui.message) ui.message("Diagnostic logs submitted successfully.", "Logs Submitted", BoxIcon::Information);
}

void tell_failure(const ReportUi& ui, const std::string& error) {
    if (ui.message) ui.message("Could not submit logs:\n" + error, "Log Submit Failed", BoxIcon::Error);
}

}  // namespace

bool prompt_submit_logs_flow(const ReportUi& ui, const ReportSettings& settings, const std::string& reason,
                             const std::string& intro, const ReportEnvironment& env) {
    if (!ui.ask_yes_no || !ui.ask_yes_no(intro, "Submit Diagnostics")) return false;
    SubmitResult r = submit_logs(settings, reason, env);
    if (r.ok) {
        tell_success(ui);
        if (ui.log) ui.log("info", "logs_submitted_prompted", Json{{"reason", reason}});
        return true;
    }
    tell_failure(ui, r.error);
    if (ui.log) ui.log("error", "logs_submit_failed", Json{{"reason", reason}, {"error", r.error}});
    return false;
}

bool submit_logs_menu_flow(const ReportUi& ui, const ReportSettings& settings, const ReportEnvironment& env) {
    SubmitResult r = submit_logs(settings, "manual_submit", env);
    if (r.ok) {
        tell_success(ui);
        if (ui.log) ui.log("info", "logs_submitted_manual", std::nullopt);
        return true;
    }
    tell_failure(ui, r.error);
    if (ui.log) ui.log("error", "logs_submit_failed", Json{{"error", r.error}});
    return false;
}

}  // namespace pellix
