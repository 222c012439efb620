// The diagnostic report flows with real message boxes. GUI thread only;
// both wait for the upload (at most its time limit).
#pragma once

#include "diagnostics/report_flow.h"

class wxWindow;

namespace pellix {

// The offer after an error: asks, sends, tells. True when a report was sent.
bool prompt_submit_logs(wxWindow* parent, const ReportSettings& settings, const std::string& reason,
                        const std::string& intro = kSubmitLogsIntro);

// Help > "Submit Diagnostic Logs".
void on_submit_diagnostic_logs(wxWindow* parent, const ReportSettings& settings);

// The message boxes, notification and event log of the program.
ReportUi desktop_report_ui(wxWindow* parent);

}  // namespace pellix
