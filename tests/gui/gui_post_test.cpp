#include "app/gui_post.h"
#include "support/gui_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace pellix
