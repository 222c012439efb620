// The diagnostic report flows with real message boxes. GUI thread only. The
// upload runs on a worker behind a modal progress box with a Cancel button;
// the event loop keeps running meanwhile, so no window freezes.
#pragma once

#include "diagnostics/report_flow.h"

class wxWindow;

namespace pellix {

// The offer after an error: asks, sends, tells. True when a report was sent.
bool prompt_submit_logs(wxWindow* parent, const ReportSettings& settings, const std::string& reason,
                        const std::string& intro = kSubmitLogsIntro);

// Help > "Submit Diagnostic Logs".
void on_submit_diagnostic_logs(wxWindow* parent, const ReportSettings& settings);

// The message boxes, notification, event log and progress box of the program.
ReportUi desktop_report_ui(wxWindow* parent, const ReportEnvironment& env = {});

// Uploads on a worker while a modal progress box with a Cancel button is
// shown, and returns when the result is in: the result, or nothing when the
// user cancelled (the upload is then abandoned).
std::optional<SubmitResult> upload_report_with_progress(wxWindow* parent, const ReportSettings& settings,
                                                        const std::string& reason, const ReportEnvironment& env = {});

}  // namespace pellix
