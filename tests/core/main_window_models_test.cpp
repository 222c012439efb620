#include "ui/main/button_grid.h"
#include "ui/main/contact_management_model.h"
#include "ui/main/feature_caps_model.h"
#include "ui/main/main_keys_model.h"
#include "ui/main/server_info_model.h"
#include "ui/main/status_model.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

// ---- feature capabilities ----

Json cap(bool enabled, bool ui_visible, bool can_use) {
    return Json{{"enabled", enabled}, {"ui_visible", ui_visible}, {"scope", "all"}, {"can_use", can_use}};
}

TEST(FeatureCaps, VisibilityAfterEachReportedMap) {
    const FeatureVisibility compatibility{false, "Group Calls (Hidden by server compatibility mode)", true, false,
                                          false, true, true};
    struct Case {
        const char* name;
        std::vector<Json> reports;
        bool supported;
        FeatureVisibility visibility;
    } cases[] = {
        {"nothing reported", {}, false, compatibility},
        {"only group_call, usable but hidden",
         {Json{{"group_call", cap(true, false, true)}}},
         true,
         {true, "Group Calls (Hidden by server policy)", true, true, true, true, true}},
        {"empty map after a non-empty one",
         {Json{{"group_call", cap(true, true, true)}}, Json::object()},
         false,
         compatibility},
        {"not a map: ignored",
         {Json{{"group_call", cap(true, true, true)}}, Json::array({1}), Json("x")},
         true,
         {true, "Group Calls", true, true, true, true, true}},
        {"everything switched off",
         {Json{{"server_manager", cap(false, true, true)},
               {"bot_rules", cap(true, false, true)},
               {"group_policy", cap(true, true, false)},
               {"admin_console", cap(true, false, true)},
               {"group_call", cap(false, false, false)}}},
         true,
         {false, "Group Calls (Hidden by server policy)", false, false, false, false, false}},
        {"shown but not usable console",
         {Json{{"admin_console", cap(true, true, false)}}},
         true,
         {true, "Group Calls", true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        FeatureCaps caps;
        for (const auto& r : c.reports) caps.set_feature_caps(r);
        EXPECT_EQ(caps.feature_caps_supported(), c.supported) << c.name;
        EXPECT_EQ(caps.apply_feature_visibility(), c.visibility) << c.name;
    }
}

TEST(FeatureCaps, RecordFlags) {
    struct Case {
        Json record;
        bool can_use, ui_visible;
    } cases[] = {
        {Json{{"enabled", true}}, false, true},  // ui_visible defaults to true, can_use to false
        {Json{{"can_use", true}, {"ui_visible", true}}, false, false},
        {Json{{"enabled", 1}, {"ui_visible", ""}, {"can_use", "yes"}}, true, false},
        {Json{{"enabled", "on"}, {"ui_visible", 0}, {"can_use", 0}}, false, false},
        {Json::object(), true, true},  // an empty record does not restrict
        {Json(nullptr), true, true},
        {Json(true), false, false},  // not a record: nothing set
    };
    for (const auto& c : cases) {
        FeatureCaps caps;
        ASSERT_TRUE(caps.set_feature_caps(Json{{"bots", c.record}}));
        EXPECT_EQ(caps._feature_can_use("bots"), c.can_use) << c.record.dump();
        EXPECT_EQ(caps._feature_ui_visible("bots"), c.ui_visible) << c.record.dump();
        // Features the server leaves out are unrestricted.
        EXPECT_TRUE(caps._feature_can_use("group_policy"));
    }
}

TEST(FeatureCaps, CompatibilityTable) {
    FeatureCaps caps;
    EXPECT_EQ(caps._feature("admin_console"), LEGACY_SAFE_FEATURE_CAPS().at("admin_console"));
    EXPECT_EQ(caps._feature("bot_rules").at("scope"), "admin");
    EXPECT_EQ(caps._feature("unheard_of"),
              (Json{{"enabled", false}, {"ui_visible", false}, {"scope", "all"}, {"can_use", false}}));
    for (const char* f : {"bots", "bot_rules", "group_chat", "group_call", "group_policy", "unheard_of"}) {
        EXPECT_FALSE(caps._feature_can_use(f)) << f;
        EXPECT_FALSE(caps._feature_ui_visible(f)) << f;
    }
    EXPECT_TRUE(caps._feature_can_use("server_manager"));
    EXPECT_EQ(feature_disabled_message("group_call"), "Group calls are disabled for your account on this server.");
    EXPECT_EQ(feature_disabled_message("bots"), std::nullopt);
}

// ---- status ----

TEST(StatusModel, ComposedStatusText) {
    struct Case {
        Json settings;
        std::string preset, text;
    } cases[] = {
        {Json::object(), "online", "online"},
        {{{"status_custom_by_preset", {{"busy", "in a meeting"}}}}, "busy", "busy status, in a meeting"},
        {{{"status_custom_by_preset", {{"busy", "in a meeting"}}}}, "away", "away"},
        {{{"status_global_custom", "back at 5"}}, "away", "away status, back at 5"},
        {{{"status_global_custom", "back at 5"}, {"status_custom_by_preset", {{"away", " lunch "}}}},
         "away",
         "away status, lunch"},
        {{{"status_global_custom", "  "}, {"status_custom_by_preset", {{"away", "  "}}}}, "away", "away"},
        {{{"status_global_custom", "g"}, {"status_custom_by_preset", "not a map"}}, "busy", "busy status, g"},
        {{{"status_custom_by_preset", {{"offline", "gone fishing"}}}}, "offline", "offline status, gone fishing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composed_status_text(UserSettings(c.settings), c.preset), c.text) << c.settings.dump();
    }
}

TEST(StatusModel, MenuTexts) {
    UserSettings s;
    StatusMenu m = status_menu(s);
    EXPECT_EQ(m.current, "Currently: online");
    ASSERT_EQ(m.presets.size(), STATUS_PRESETS.size());
    EXPECT_EQ(m.presets[0], "online (Selected)");
    EXPECT_EQ(m.presets[1], "offline");
    EXPECT_EQ(m.set_custom, "Set custom text for selected status (online)");
    EXPECT_EQ(m.clear_custom, "Clear custom text for selected status (online)");

    s.set("status_preset", "watching TV");
    s.set("status_global_custom", "quiet please");
    m = status_menu(s);
    EXPECT_EQ(m.current, "Currently: watching TV status, quiet please");
    EXPECT_EQ(m.presets[7], "watching TV (Selected)");
    EXPECT_EQ(m.presets[0], "online");
    EXPECT_EQ(custom_text_prompt("busy"), "Custom text for 'busy' (leave blank to clear):");
}

TEST(StatusModel, MenuActionsChangeSettingsAndComposeText) {
    UserSettings s;
    EXPECT_EQ(set_preset_custom_text(s, "zzz"), "online status, zzz");  // the preset in force is online
    EXPECT_EQ(choose_status_preset(s, "busy"), "busy");
    EXPECT_EQ(s.text("status_preset"), "busy");
    EXPECT_EQ(set_preset_custom_text(s, "  in a meeting "), "busy status, in a meeting");
    EXPECT_EQ(set_global_custom_text(s, " back at 5 "), "busy status, in a meeting");
    EXPECT_EQ(choose_status_preset(s, "away"), "away status, back at 5");
    EXPECT_EQ(set_preset_custom_text(s, "lunch"), "away status, lunch");
    EXPECT_EQ(set_preset_custom_text(s, "   "), "away status, back at 5");  // blank removes away's own text
    EXPECT_EQ(s.data()["status_custom_by_preset"], (Json{{"online", "zzz"}, {"busy", "in a meeting"}}));
    EXPECT_EQ(clear_global_custom_text(s), "away");
    EXPECT_EQ(s.data()["status_global_custom"], "");
    EXPECT_EQ(choose_status_preset(s, "busy"), "busy status, in a meeting");
    EXPECT_EQ(clear_preset_custom_text(s), "busy");
    EXPECT_EQ(s.data()["status_custom_by_preset"], (Json{{"online", "zzz"}}));
    EXPECT_FALSE(s.has("status"));  // nothing is recorded until it is sent

    EXPECT_EQ(record_status_sent(s, "busy"), (Json{{"action", "set_status"}, {"status_text", "busy"}}));
    EXPECT_EQ(s.text("status"), "busy");
}

// ---- server information ----

TEST(ServerInfo, FormatSizeAndDuration) {
    struct Size {
        std::int64_t bytes;
        std::string text;
    } sizes[] = {
        {0, "0 bytes"},          {1, "1 bytes"},          {1023, "1023 bytes"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"},        {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},     {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},  {5905580032, "5.5 GB"},
    };
    for (const auto& c : sizes) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;

    struct Duration {
        std::int64_t seconds;
        std::string text;
    } durations[] = {
        {0, "0s"},   {59, "59s"}, {60, "1m 0s"}, {3600, "1h 0m 0s"}, {86400, "1d 0h 0m 0s"},
        {90061, "1d 1h 1m 1s"}, {3601, "1h 0m 1s"}, {-5, "0s"},
    };
    for (const auto& c : durations) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(ServerInfo, SixteenLineText) {
    ServerEntry entry{"Home", "chat.example.org", 2005, "", true};
    Json answer = {{"action", "server_info_response"}, {"port", 7000},      {"total_users", 42},
                   {"online_users", 5},                 {"online_admin_users", 1}, {"uptime_seconds", "90061"},
                   {"size_limit", 1048576},             {"blackfiles", {"exe", "bat"}}, {"max_status_length", 120}};
    EXPECT_EQ(server_info_text(answer, entry, true),
              "Connected Server\n"
              "Name: Home\n"
              "Host: chat.example.org\n"
              "Port: 7000\n"
              "Encryption: Yes\n"
              "\n"
              "Server Status\n"
              "Registered users: 42\n"
              "Users online: 5\n"
              "Admins online: 1\n"
              "Uptime: 1d 1h 1m 1s\n"
              "\n"
              "File Policy\n"
              "File size limit: 1.0 MB\n"
              "Blocked file extensions: .exe, .bat\n"
              "Max status length: 120");

    // Everything absent: the entry's port, N/A, 0s, no limit, none.
    EXPECT_EQ(server_info_text(Json{{"action", "server_info_response"}, {"size_limit", 0}, {"blackfiles", Json::array()}},
                               ServerEntry{"Lab", "", 0, "", false}, false),
              "Connected Server\n"
              "Name: Lab\n"
              "Host: \n"
              "Port: 2005\n"
              "Encryption: No\n"
              "\n"
              "Server Status\n"
              "Registered users: N/A\n"
              "Users online: N/A\n"
              "Admins online: N/A\n"
              "Uptime: 0s\n"
              "\n"
              "File Policy\n"
              "File size limit: No limit\n"
              "Blocked file extensions: None\n"
              "Max status length: N/A");
}

}  // namespace
}  // namespace pellix

// ---- contact management ----

namespace pellix {
namespace {

TEST(ContactManagement, AddContactNameCheck) {
    struct Case {
        std::string entered, name;
        std::optional<std::string> refusal;
    } cases[] = {
        {"  bob ", "bob", std::nullopt},
        {"   ", "", "Username cannot be blank."},
        {" me", "me", "You cannot add yourself as a contact."},
        {"Me", "Me", std::nullopt},  // letter case counts
    };
    for (const auto& c : cases) {
        auto r = check_add_contact_name(c.entered, "me");
        EXPECT_EQ(r.name, c.name) << c.entered;
        EXPECT_EQ(r.refusal, c.refusal) << c.entered;
    }
}

TEST(ContactManagement, InviteOfferAndOutcome) {
    struct Candidate {
        std::string reason;
        std::optional<std::string> name;
    } candidates[] = {
        {"User 'zed' does not exist.", "zed"},
        {"Sorry: User 'a b' does not exist on this server", "a b"},
        {"User '' does not exist.", std::nullopt},
        {"User 'it's' does not exist.", std::nullopt},
        {"User 'User 'x' does not exist", "x"},
        {"Already a contact.", std::nullopt},
    };
    for (const auto& c : candidates) EXPECT_EQ(invite_candidate(c.reason), c.name) << c.reason;
    EXPECT_EQ(invite_offer_question("zed"),
              "zed does not have an account on this server yet. Would you like to send an invite?");

    struct Outcome {
        Json message;
        bool notify;
        std::string title, text;
    } outcomes[] = {
        {{{"ok", true}, {"method", "sms"}}, true, "Invite Sent", "SMS invite sent to recipient."},
        {{{"ok", true}, {"method", "email"}, {"target", "z@x.org"}}, true, "Invite Sent", "EMAIL invite sent to z@x.org."},
        {{{"ok", true}}, true, "Invite Sent", "INVITE invite sent to recipient."},
        {{{"ok", false}, {"reason", "Quota reached"}}, false, "Invite Failed", "Quota reached"},
        {{{"ok", false}}, false, "Invite Failed", "Invite could not be sent."},
    };
    for (const auto& c : outcomes) {
        InviteOutcome o = invite_outcome(read_invite_result(c.message));
        EXPECT_EQ(o.notify, c.notify) << c.message.dump();
        EXPECT_EQ(o.title, c.title) << c.message.dump();
        EXPECT_EQ(o.text, c.text) << c.message.dump();
    }
}

TEST(ContactManagement, BotTokenTexts) {
    ContactRecord bot{"helper", true, 0, "online", false, "  tok-123 \n"};
    EXPECT_EQ(issued_bot_token(bot), "tok-123");
    bot.bot_auth_token = "   ";
    EXPECT_EQ(issued_bot_token(bot), "");
    bot.bot_auth_token.reset();
    EXPECT_EQ(issued_bot_token(bot), "");
    EXPECT_EQ(bot_token_issued_text("helper"), "helper token created for this client session.");
    EXPECT_EQ(bot_token_chat_line("tok-123"), "OpenClaw auth token issued: tok-123");
    EXPECT_EQ(bot_token_revoked_text("bot"), "bot token removed for this client.");
}

}  // namespace
}  // namespace pellix

// ---- keys ----

namespace pellix {
namespace {

// A refusal names no user: it answers the oldest request still waiting,
// and answered requests (in any letter case) no longer wait.
TEST(ContactManagement, RefusalsAnswerTheOldestWaitingAdd) {
    PendingAdds pending;
    EXPECT_EQ(pending.failed(), std::nullopt);
    pending.requested("carol");
    pending.requested("dave");
    pending.requested("erin");
    pending.succeeded("CAROL");
    EXPECT_EQ(pending.failed(), "dave");
    pending.succeeded("nobody");
    EXPECT_EQ(pending.failed(), "erin");
    EXPECT_EQ(pending.failed(), std::nullopt);
}

TEST(MainKeys, RoutingByKeyAndFocus) {
    using K = MainKey;
    using F = MainFocus;
    using A = MainKeyAction;
    struct Case {
        K key;
        F focus;
        A action;
    } cases[] = {
        {K::Return, F::ContactList, A::ActivateContact},
        {K::Return, F::Button, A::PressButton},  // e.g. "Server &Info" runs, no chat starts
        {K::Return, F::SearchBox, A::StartChat},
        {K::Return, F::Elsewhere, A::StartChat},
        {K::Delete, F::SearchBox, A::PassOn},  // edits the query
        {K::Delete, F::ContactList, A::DeleteContact},
        {K::Delete, F::Button, A::DeleteContact},
        {K::Escape, F::SearchBox, A::EscapeAction},
        {K::F1, F::Button, A::Help},
        {K::SettingsShortcut, F::SearchBox, A::OpenSettings},
        {K::Other, F::ContactList, A::PassOn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(main_key_action(c.key, c.focus), c.action)
            << static_cast<int>(c.key) << "/" << static_cast<int>(c.focus);
    }
}

// ---- wrapping rows of buttons ----

TEST(ButtonGrid, AsManyCellsToARowAsTheWidthHolds) {
    struct Case {
        const char* name;
        int count, cell, gap, width;
        ButtonGridShape shape;
    } cases[] = {
        {"no limit: one row", 8, 100, 5, -1, {8, 1}},
        {"wide enough for all", 5, 100, 5, 520, {5, 1}},
        {"exactly two cells and their gap", 5, 100, 5, 205, {2, 3}},
        {"one pixel short of two cells", 5, 100, 5, 204, {1, 5}},
        {"narrower than one cell: still one", 3, 100, 5, 40, {1, 3}},
        {"a last row part full", 8, 100, 5, 310, {3, 3}},
        {"nothing shown", 0, 100, 5, 300, {1, 0}},
    };
    for (const auto& c : cases) {
        ButtonGridShape s = button_grid_shape(c.count, c.cell, c.gap, c.width);
        EXPECT_EQ(s.columns, c.shape.columns) << c.name;
        EXPECT_EQ(s.rows, c.shape.rows) << c.name;
    }
}

}  // namespace
}  // namespace pellix
