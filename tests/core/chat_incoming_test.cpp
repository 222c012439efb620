/*
 * Covers the decisions taken when a message arrives, as plain functions from settings and window
 * state to a result. One plans whether to create or show a chat window, one picks the unread mark,
 * sound and notification, and one returns the text to speak, if any. They share no state, so the
 * tests are tables of inputs and expected results, with the case name printed on failure.
 */
#include "ui/chat/incoming_message_model.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(ChatIncoming, WindowPlan) {
    const UserSettings defaults;
    const UserSettings popup_and_logging(
        Json{{"incoming_popup_on_message", true}, {"chat_logging", {{"bob", true}}}});
    // The limit counts windows on screen. At cap - 1 a new window still pops up, at cap it waits,
    // and one that is already visible stays shown even at cap + 3.
    const int cap = kMaxShownChatWindows;
    struct Case {
        const char* name;
        const UserSettings& settings;
        // The three values are whether the window exists, whether it is on screen, and how many
        // chat windows are on screen.
        IncomingWindowState window;
        bool sender_is_contact;
        bool create, show, is_contact, logging;
    } cases[] = {
        {"no pop-ups: the conversation waits without a window", defaults, {false, false, 0}, true,
         false, false, true, false},
        {"a stranger's conversation offers to add them", defaults, {false, false, 0}, false, false, false, false,
         false},
        {"pop-ups: a window is made and shown", popup_and_logging, {false, false, 0}, false, true, true, false,
         true},
        {"an existing hidden window pops up too", popup_and_logging, {true, false, 1}, true, false, true, true,
         false},
        {"the cap of windows on screen keeps a new one waiting", popup_and_logging, {false, false, cap}, true,
         false, false, true, true},
        {"... and an existing hidden one hidden", popup_and_logging, {true, false, cap}, true, false, false, true,
         false},
        {"a window already on screen stays shown past the cap", popup_and_logging, {true, true, cap + 3}, true,
         false, true, true, false},
        {"one below the cap still pops up", popup_and_logging, {false, false, cap - 1}, true, true, true, true,
         true},
    };
    for (const Case& c : cases) {
        IncomingWindowPlan plan = plan_incoming_window(c.settings, "bob", c.window, c.sender_is_contact);
        EXPECT_EQ(plan.create, c.create) << c.name;
        EXPECT_EQ(plan.show, c.show) << c.name;
        EXPECT_EQ(plan.is_contact, c.is_contact) << c.name;
        // With logging set for bob, the expected flag is true where no window exists yet, even if
        // none is created now, and false where a window already exists.
        EXPECT_EQ(plan.logging, c.logging) << c.name;
    }
}

// Focus alone decides the unread mark: raised without focus, cleared with it, whatever the alert
// setting. Sound and notification need both the setting on and the chat out of focus, which is one
// case of the four.
TEST(ChatIncoming, UnreadAndAlertsOnlyWhenTheChatIsNotInFocus) {
    using Unread = IncomingAlerts::Unread;
    const AlertNotification note{"New message", "bob has a new message.", 5};
    struct Case {
        const char* name;
        bool alerts_on;
        bool in_focus;
        Unread unread;
        bool sound;
    } cases[] = {
        {"alerts off, not in focus", false, false, Unread::Raise, false},
        {"alerts on, not in focus", true, false, Unread::Raise, true},
        {"alerts on, in focus", true, true, Unread::Clear, false},
        {"alerts off, in focus", false, true, Unread::Clear, false},
    };
    for (const auto& c : cases) {
        const UserSettings settings(Json{{"incoming_alert_on_message", c.alerts_on}});
        IncomingAlerts alerts = incoming_alerts(settings, "bob", c.in_focus);
        EXPECT_EQ(alerts.unread, c.unread) << c.name;
        // The sound column stands for the notification too, since both are expected together or
        // not at all.
        EXPECT_EQ(alerts.sound, c.sound ? std::optional<std::string>("receive.wav") : std::nullopt) << c.name;
        EXPECT_EQ(alerts.notification, c.sound ? std::optional(note) : std::nullopt) << c.name;
    }
}

TEST(ChatIncoming, ReadingAloud) {
    const UserSettings on(Json{{"read_messages_aloud", true}});
    const UserSettings off;
    struct Case {
        const char* name;
        const UserSettings& settings;
        const char* sender;
        bool bot_audio;
        // Empty means that nothing is spoken. Even with the setting on, that holds for the user's
        // own lines, System lines and messages whose bot audio has already played.
        std::optional<std::string> spoken;
    } cases[] = {
        {"received, setting on", on, "bob", false, "bob says hello"},
        {"setting off", off, "bob", false, std::nullopt},
        {"bot audio already played", on, "bot", true, std::nullopt},
        {"own line", on, "me", false, std::nullopt},
        {"System line", on, "System", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_aloud_text(c.settings, c.sender, "me", "hello", c.bot_audio), c.spoken) << c.name;
}

}  // namespace
}  // namespace pellix
