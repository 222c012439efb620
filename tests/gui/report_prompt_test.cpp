// The diagnostic report upload as the program runs it: on a worker behind a
// real progress box, with the event loop running meanwhile.
#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "diagnostics/report_prompt.h"
#include "support/gui_helpers.h"
#include "support/http_test_server.h"

#include <wx/button.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <thread>

namespace pellix {
namespace {

wxGenericProgressDialog* progress_box() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* box = dynamic_cast<wxGenericProgressDialog*>(w); box && box->IsShown()) return box;
    }
    return nullptr;
}

void press_cancel(wxWindow* box) {
    auto* cancel = test::find_child<wxButton>(box, [](wxButton* b) { return b->GetId() == wxID_CANCEL; });
    ASSERT_NE(cancel, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
    ev.SetEventObject(cancel);
    cancel->GetEventHandler()->ProcessEvent(ev);
}

TEST(ReportUploadWindow, ResultComesBackAndCancelEndsAHeldUpload) {
    test::HttpTestServer server;
    test::TempDir dir;
    ReportEnvironment env;
    env.log_path = dir.path() / "none.log";
    std::vector<std::string> seen;
    ReportUi ui = desktop_report_ui(nullptr, env);  // its real progress box and worker
    ui.message = [&](const std::string& text, const std::string& title, BoxIcon) {
        seen.push_back(title + "|" + text);
    };
    ui.notify = [&](const std::string& title, const std::string&, int) { seen.push_back("notify|" + title); };
    ui.log = [&](const std::string&, const std::string& event, const std::optional<Json>&) {
        seen.push_back("log|" + event);
    };
    ReportSettings settings;

    // An answering server: the worker's result reaches the boxes.
    settings.log_submit_url = server.base_url();
    EXPECT_TRUE(submit_logs_menu_flow(ui, settings, env));
    EXPECT_EQ(seen, (std::vector<std::string>{"notify|Diagnostics",
                                              "Logs Submitted|Diagnostic logs submitted successfully.",
                                              "log|logs_submitted_manual"}));

    // A server that holds its answer: timers tick and posted calls run while
    // the upload waits; Cancel ends it and nothing more is shown.
    seen.clear();
    settings.log_submit_url = server.base_url() + "/_slow/60000";
    const size_t earlier_requests = server.requests().size();
    int ticks = 0;
    bool posted_ran = false;
    bool cancelled = false;
    std::thread poster;
    GuiGuard guard;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (ticks == 3) poster = std::thread([&, token = guard.token()] { post_to_gui(token, [&] { posted_ran = true; }); });
        if (!cancelled && ticks >= 10 && posted_ran && server.requests().size() > earlier_requests) {
            if (wxWindow* box = progress_box()) {
                cancelled = true;
                press_cancel(box);
            }
        }
    });
    ticker.Start(20);
    bool sent = submit_logs_menu_flow(ui, settings, env);
    ticker.Stop();
    if (poster.joinable()) poster.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(posted_ran);
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_EQ(progress_box(), nullptr);
}

// A session that ends while an upload is held (a ban) ends the upload the
// way it ends every open dialog, before its windows go.
TEST(ReportUploadWindow, TheSessionsEndEndsAHeldUpload) {
    test::HttpTestServer server;
    test::TempDir dir;
    ReportEnvironment env;
    env.log_path = dir.path() / "none.log";
    ReportSettings settings;
    settings.log_submit_url = server.base_url() + "/_slow/60000";
    std::size_t open_while_held = 0;
    wxTimer ender;
    ender.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!progress_box() || server.requests().empty()) return;
        open_while_held = ModalDialogs::count();
        ModalDialogs::end_all();
    });
    ender.Start(50);
    auto result = upload_report_with_progress(nullptr, settings, "test", env);
    ender.Stop();
    EXPECT_FALSE(result.has_value());
    EXPECT_GE(open_while_held, 1u);
    EXPECT_EQ(ModalDialogs::count(), 0u);
}

}  // namespace
}  // namespace pellix
