// What the user sees around a diagnostic report: the offer after an error
// and the Help menu command. The boxes are behind `ReportUi` so the flows
// need no window library; report_prompt.h binds them to real message boxes.
#pragma once

#include "diagnostics/report.h"

#include <functional>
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
};

// Asks first; true when a report was sent.
bool prompt_submit_logs_flow(const ReportUi& ui, const ReportSettings& settings, const std::string& reason,
                             const std::string& intro = kSubmitLogsIntro, const ReportEnvironment& env = {});

// Sends at once with the reason "manual_submit"; true when it was sent.
bool submit_logs_menu_flow(const ReportUi& ui, const ReportSettings& settings, const ReportEnvironment& env = {});

}  // namespace pellix
