#include "app/gui_post.h"
#include "support/gui_helpers.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <vector>
#include <thread>

namespace pellix {
namespace {

TEST(GuiPost, RunsOnTheGuiThreadOnlyWhileTheTargetLives) {
    auto gui_thread = std::this_thread::get_id();
    auto alive = std::make_unique<GuiGuard>();
    GuiGuard closed_window;
    auto closed_token = std::make_unique<GuiGuard>();
    std::weak_ptr<void> dead = closed_token->token();
    closed_token.reset();  // the window went away before its result arrived

    std::atomic<int> delivered{0};
    bool dropped_ran = false;
    std::thread::id ran_on;
    std::thread worker([&] {
        post_to_gui(alive->token(), [&] {
            ran_on = std::this_thread::get_id();
            ++delivered;
        });
        post_to_gui(dead, [&] { dropped_ran = true; });
        post_to_gui([&] { ++delivered; });
    });
    worker.join();
    ASSERT_TRUE(test::pump_until([&] { return delivered == 2; }));
    test::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran_on, gui_thread);
    EXPECT_FALSE(dropped_ran);
}

// The window closes after its result was posted but before it runs: the
// guard is checked when the call runs, not when it was posted.
TEST(GuiPost, AWindowClosedBeforeThePostedCallRunsDropsIt) {
    auto window = std::make_unique<GuiGuard>();
    bool ran = false, later_ran = false;
    std::thread worker([&, token = window->token()] {
        post_to_gui(token, [&] { ran = true; });
        post_to_gui([&] { later_ran = true; });
    });
    worker.join();
    window.reset();  // closed while the call waits in the queue
    ASSERT_TRUE(test::pump_until([&] { return later_ran; }));
    EXPECT_FALSE(ran);
}

// A burst of posted work runs in order without shutting out the event
// loop: a timer keeps ticking while a thousand slow calls are handled.
TEST(GuiPost, ABurstRunsInOrderAndTheEventLoopKeepsRunning) {
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            post_to_gui([&order, i] {
                order.push_back(i);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            });
        }
    });
    int ticks_during_burst = 0;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!order.empty() && order.size() < 1000) ++ticks_during_burst;
    });
    ticker.Start(20);
    worker.join();
    ASSERT_TRUE(test::pump_until([&] { return order.size() == 1000; }, std::chrono::seconds(20)));
    ticker.Stop();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
    // The burst takes about half a second: the timer must have had turns.
    EXPECT_GE(ticks_during_burst, 3);
}

// A posted call that opens a modal box (nobody else queued at that moment)
// must not stop delivery: what is posted while the box is open still runs,
// inside the box's event loop, and the call that opened it is not re-entered.
TEST(GuiPost, CallsPostedWhileAPostedModalIsOpenAreDelivered) {
    wxDialog box(nullptr, wxID_ANY, "Posted box");
    int opened = 0;
    bool delivered_while_open = false;
    bool box_done = false;
    // However the test goes, the box does not stay open.
    wxTimer safety;
    safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (box.IsModal()) box.EndModal(wxID_CANCEL);
    });
    std::atomic<bool> box_opening{false};
    post_to_gui([&] {
        ++opened;
        safety.StartOnce(3000);
        box_opening = true;
        box.ShowModal();
        box_done = true;
    });
    // The test thread is inside the box's loop from here on: a worker posts.
    std::thread worker([&] {
        for (int i = 0; i < 300 && !box_opening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        post_to_gui([&] {
            delivered_while_open = box.IsModal();
            if (box.IsModal()) box.EndModal(wxID_OK);
        });
    });
    bool done = test::pump_until([&] { return box_done; });
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(delivered_while_open);
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace pellix
