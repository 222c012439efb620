// What the user sees around a diagnostic report: the offer after an error
// and the Help menu command. The boxes are behind `ReportUi` so the flows
// need no window library; report_prompt.h binds them to real message boxes
// and runs the upload on a worker (ReportUpload) behind a progress box.
#pragma once

#include "diagnostics/report.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellix {

inline constexpr const char* kSubmitLogsIntro =
    "A diagnostic report can be submitted to help troubleshoot this issue. Submit now?";

enum class BoxIcon { Information, Error };

struct ReportUi {
    // A Yes/No question with the question icon; true for Yes.
    std::function<bool(const std::string& text, const std::string& title)> ask_yes_no;
    // A message box with an OK button.
    std::function<void(const std::string& text, const std::string& title, BoxIcon icon)> message;
    // A desktop notification (title, text, seconds).
    std::function<void(const std::string&, const std::string&, int)> notify;
    // An event-log entry (level, event, extras).
    std::function<void(const std::string&, const std::string&, const std::optional<Json>&)> log;
    // Sends the report (settings, reason) and gives its result, or nothing
    // when the user cancelled it on the way. Without it the flows call
    // submit_logs themselves.
    std::function<std::optional<SubmitResult>(const ReportSettings&, const std::string&)> upload;
};

// Moves a call onto the thread that shows the boxes. The program posts with
// the guard of whatever waits for the result, so a result that nobody waits
// for any more is dropped.
using PostCall = std::function<void(std::function<void()>)>;

// One report upload on a worker thread of its own.
class ReportUpload {
public:
    // Starts the upload. Its result comes back only through `post`, and
    // reaches `on_result` there unless cancel() came first.
    static std::shared_ptr<ReportUpload> start(ReportSettings settings, std::string reason, ReportEnvironment env,
                                               PostCall post, std::function<void(const SubmitResult&)> on_result);
    // Abandons the upload; call it on the thread results are posted to. The
    // request stops at its next progress check and no result is delivered.
    void cancel() { cancelled_ = true; }
    // Whether the worker has finished, result posted (for tests).
    bool finished() const { return finished_; }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

// Asks first; true when a report was sent. A cancelled upload shows and
// logs nothing more.
bool prompt_submit_logs_flow(const ReportUi& ui, const ReportSettings& settings, const std::string& reason,
                             const std::string& intro = kSubmitLogsIntro, const ReportEnvironment& env = {});

// Sends at once with the reason "manual_submit"; true when it was sent.
bool submit_logs_menu_flow(const ReportUi& ui, const ReportSettings& settings, const ReportEnvironment& env = {});

}  // namespace pellix
