/*
 * Runs the steps around a report: ask, send, show the outcome and log it. Both flows read the
 * upload's answer in three ways: nothing means cancelled and ends silently, otherwise ok picks the
 * success or failure box. ReportUpload::start is the threaded way to send: a detached worker runs
 * submit_logs and hands the result back through the caller's post function.
 */
#include "diagnostics/report_flow.h"

#include <system_error>
#include <thread>

namespace pellix {
namespace {

// When ui.upload is set, env is not passed to it; such a hook has to bring its own.
std::optional<SubmitResult> upload(const ReportUi& ui, const ReportSettings& settings, const std::string& reason,
                                   const ReportEnvironment& env) {
    if (ui.upload) return ui.upload(settings, reason);
    return submit_logs(settings, reason, env);
}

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
    // A missing question hook counts as No, so this flow sends nothing without a Yes.
    if (!ui.ask_yes_no || !ui.ask_yes_no(intro, "Submit Diagnostics")) return false;
    std::optional<SubmitResult> sent = upload(ui, settings, reason, env);
    if (!sent) return false;
    const SubmitResult& r = *sent;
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
    std::optional<SubmitResult> sent = upload(ui, settings, "manual_submit", env);
    if (!sent) return false;
    const SubmitResult& r = *sent;
    if (r.ok) {
        tell_success(ui);
        if (ui.log) ui.log("info", "logs_submitted_manual", std::nullopt);
        return true;
    }
    tell_failure(ui, r.error);
    if (ui.log) ui.log("error", "logs_submit_failed", Json{{"error", r.error}});
    return false;
}

std::shared_ptr<ReportUpload> ReportUpload::start(ReportSettings settings, std::string reason, ReportEnvironment env,
                                                  PostCall post, std::function<void(const SubmitResult&)> on_result) {
    auto upload = std::make_shared<ReportUpload>();
    // Runs where `post` delivers: there cancel() and the result meet in order.
    auto deliver = [upload, post, on_result](const SubmitResult& r) {
        // The flag is tested inside the posted call, not on the worker, so cancel() still
        // suppresses a result that is already queued.
        post([upload, r, on_result] {
            if (!upload->cancelled_ && on_result) on_result(r);
        });
    };
    // Replaces any cancelled hook the caller had set. Holding the shared pointer keeps the flag
    // alive even after the caller drops its handle.
    env.cancelled = [upload] { return upload->cancelled_.load(); };
    try {
        // The thread is detached and may outlive the caller, so it owns all it uses and captures
        // nothing by reference. settings and reason may be moved from by the time the catch runs.
        std::thread([upload, deliver, settings = std::move(settings), reason = std::move(reason), env] {
            deliver(submit_logs(settings, reason, env));
            upload->finished_ = true;
        }).detach();
    } catch (const std::system_error& e) {
        // Failing to start a thread takes the same route as a failed upload, so callers handle one
        // path.
        deliver(SubmitResult{false, std::string("cannot start the upload: ") + e.what()});
        upload->finished_ = true;
    }
    return upload;
}

}  // namespace pellix
