#include "ui/chat/incoming_message_model.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(ChatIncoming, WindowPlan) {
    const UserSettings defaults;
    const UserSettings popup_and_logging(
        Json{{"incoming_popup_on_message", true}, {"chat_logging", {{"bob", true}}}});

    IncomingWindowPlan plan = plan_incoming_window(defaults, "bob", false, true);
    EXPECT_TRUE(plan.create);
    EXPECT_TRUE(plan.is_contact);
    EXPECT_FALSE(plan.logging);
    EXPECT_FALSE(plan.show) << "a new window stays hidden by default";

    plan = plan_incoming_window(popup_and_logging, "bob", false, false);
    EXPECT_TRUE(plan.create);
    EXPECT_FALSE(plan.is_contact) << "a stranger's window offers to add them";
    EXPECT_TRUE(plan.logging);
    EXPECT_TRUE(plan.show);

    plan = plan_incoming_window(popup_and_logging, "bob", true, true);
    EXPECT_FALSE(plan.create);
    EXPECT_TRUE(plan.show) << "an existing hidden window pops up too";
}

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
