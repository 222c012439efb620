/*
 * Feeds literal input to the text and JSON helpers behind the admin console, the tool log, bot
 * rules and group policy, and compares what comes back. The replies take a common path: a reader
 * fills in defaults for whatever is absent or of the wrong type, and a line function then turns
 * the resulting fields into the status text. A policy also makes a round trip, from JSON to
 * indented editor text and back to the same JSON. The log is the one object here that keeps state
 * between calls.
 */
#include "protocol/message_readers.h"
#include "ui/admin/admin_models.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(AdminConsole, CommandNormalisation) {
    // White space at the ends goes, then one leading slash, then the white space behind it; a
    // remainder equal to "?" or to "help" in any case becomes "help". So "/ hElP" gives "hElP" and
    // then "help", while "//twice" keeps its second slash. Inner spacing and longer texts such as
    // "help me" pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"?", "help"},
        {"/?", "help"},
        {"HELP", "help"},
        {"/Help", "help"},
        {" help ", "help"},
        {"/ hElP", "help"},
        {"/create alice pass", "create alice pass"},
        {"  /  alert hi  ", "alert hi"},
        {"create user pass", "create user pass"},
        {"//twice", "/twice"},
        {"/", ""},
        {"/alert  Two  Spaces", "alert  Two  Spaces"},
        {"help me", "help me"},
        {"??", "??"},
    };
    for (const auto& [typed, sent] : cases) {
        auto cmd = admin_command(typed);
        ASSERT_TRUE(cmd) << typed;
        EXPECT_EQ(*cmd, sent) << typed;
    }
    // Blank input yields no command at all, unlike "/" above, which yields a command that is an
    // empty string.
    EXPECT_FALSE(admin_command(""));
    EXPECT_FALSE(admin_command("   \t "));
    EXPECT_EQ(admin_response_line("TS", "ok | done"), "TS | ok | done");
}

TEST(ToolLog, KeepsTheNewestLinesUpToTheLimit) {
    BoundedLog log(3);
    EXPECT_EQ(log.push("a"), 0u);
    log.push("b");
    log.push("c");
    // push returns how many lines this call dropped: the fourth line exceeds the limit of 3, so
    // "a" goes.
    EXPECT_EQ(log.push("d"), 1u);
    EXPECT_EQ(log.lines(), (std::deque<std::string>{"b", "c", "d"}));

    BoundedLog big;
    std::size_t dropped = 0;
    // Lines "0" to "5002" go in. Three drops with the log exactly at its default limit put that
    // limit at 5000, and "3" becomes the oldest line left.
    for (int i = 0; i < 5003; ++i) dropped += big.push(std::to_string(i));
    EXPECT_EQ(big.size(), kToolLogLineLimit);
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(big.lines().front(), "3");
    EXPECT_EQ(big.lines().back(), "5002");

    // Long lines: the oldest go once the bytes pass the bound; the newest
    // stays however long it is.
    BoundedLog heavy(100, 1000);
    EXPECT_EQ(heavy.push(std::string(400, 'a')), 0u);
    EXPECT_EQ(heavy.push(std::string(400, 'b')), 0u);
    // 400 + 400 + 400 is 1200, over the 1000 bound; dropping the first line leaves 800, so one
    // drop is enough.
    EXPECT_EQ(heavy.push(std::string(400, 'c')), 1u);
    EXPECT_EQ(heavy.lines().front(), std::string(400, 'b'));
    EXPECT_EQ(heavy.push(std::string(5000, 'd')), 2u);
    EXPECT_EQ(heavy.lines(), (std::deque<std::string>{std::string(5000, 'd')}));
    // The 5000-byte line was kept only as the newest. One more push makes it the oldest, and it
    // goes because the total is still over the bound.
    EXPECT_EQ(heavy.push("e"), 1u);
    EXPECT_EQ(heavy.lines(), (std::deque<std::string>{"e"}));
}

TEST(BotRules, KnownNames) {
    EXPECT_EQ(known_bot_names({}), (std::vector<std::string>{"assistant-bot", "helper-bot", "openclaw-bot"}));
    // Names are trimmed, kept if they end in "-bot" in any case, merged with the three built-in
    // ones without duplicates, and sorted ignoring case. "robot" fails for want of the hyphen, and
    // "Zeta-Bot" comes last, where a plain byte order would put it before "alpha-bot".
    EXPECT_EQ(known_bot_names({"Zeta-Bot", "robot", "alpha-bot", " helper-bot ", "bob", "-bot", "alpha-bot", ""}),
              (std::vector<std::string>{"-bot", "alpha-bot", "assistant-bot", "helper-bot", "openclaw-bot",
                                        "Zeta-Bot"}));
}

TEST(BotRules, SelectedBotAndReplies) {
    EXPECT_EQ(selected_bot(""), "openclaw-bot");
    EXPECT_EQ(selected_bot("   "), "openclaw-bot");
    EXPECT_EQ(selected_bot(" x-bot "), "x-bot");

    // Everything absent: the manager's defaults.
    BotRulesReply r = read_bot_rules(Json{{"action", "bot_rules"}}, "x-bot", "Could not load bot rules.");
    // The reason comes from the third argument and the bot from the second, as the reply names
    // neither.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Could not load bot rules.");
    EXPECT_EQ(r.bot, "x-bot");
    EXPECT_EQ(r.rules, "");
    EXPECT_FALSE(r.editable);
    EXPECT_EQ(r.scope, "global");
    EXPECT_EQ(bot_rules_loaded_line(r.scope, r.bot, r.editable), "Loaded global rules for x-bot. Read-only for non-admins.");

    // Rules come as they are, white space and line breaks kept.
    r = read_bot_rules(Json{{"ok", true}, {"bot", "y-bot"}, {"rules", "  be kind\n\n"}, {"editable", true},
                            {"scope", "override"}},
                       "x-bot", "unused");
    EXPECT_EQ(r.bot, "y-bot");
    EXPECT_EQ(r.rules, "  be kind\n\n");
    EXPECT_EQ(bot_rules_loaded_line(r.scope, r.bot, r.editable), "Loaded override rules for y-bot. Editable");
    // Empty strings and null count as absent: the bot falls back to the requested name, the scope
    // to "global" and the rules to an empty text.
    r = read_bot_rules(Json{{"ok", true}, {"bot", ""}, {"rules", nullptr}, {"scope", ""}}, "x-bot", "unused");
    EXPECT_EQ(r.bot, "x-bot");
    EXPECT_EQ(r.rules, "");
    EXPECT_EQ(r.scope, "global");

    BotRulesUpdate u = read_bot_rules_update(Json{{"ok", false}}, "x-bot");
    EXPECT_EQ(u.reason, "Bot rules update failed.");
    EXPECT_EQ(u.bot, "x-bot");
}

TEST(GroupPolicy, GroupOfTheEntry) {
    EXPECT_EQ(policy_group(""), "__global__");
    EXPECT_EQ(policy_group("team-a "), "team-a");
    // Here a blank entry and "__global__" both give no group, whereas policy_group turns a blank
    // entry into the name "__global__".
    EXPECT_EQ(policy_request_group(" "), std::nullopt);
    EXPECT_EQ(policy_request_group("__global__"), std::nullopt);
    EXPECT_EQ(policy_request_group("team-a "), std::optional<std::string>("team-a"));

    GroupPolicyReply r = read_group_policy(Json{{"ok", true}}, "Failed to load group policy.");
    EXPECT_EQ(r.group, "__global__");
    EXPECT_EQ(r.policy, Json::object());
    EXPECT_EQ(r.schema, Json::object());
    EXPECT_FALSE(r.editable);
    EXPECT_EQ(policy_loaded_line(r.group, r.editable), "Loaded policy for __global__. Read-only (admin required).");
    // An array as policy and a string as schema are replaced by empty objects, so callers can rely
    // on getting objects.
    r = read_group_policy(Json{{"policy", Json::array({1})}, {"schema", "x"}, {"group", ""}}, "fallback");
    EXPECT_EQ(r.reason, "fallback");
    EXPECT_EQ(r.policy, Json::object());
    EXPECT_EQ(r.schema, Json::object());
    EXPECT_EQ(r.group, "__global__");
}

TEST(GroupPolicy, DocumentIsIndentedJsonInReceivedOrder) {
    auto policy = parse_json(R"({"z": 1, "a": [true, null], "n": {}, "e": [], "t": "Caf\u00e9 <b>&amp;</b>"})");
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy_document_text(*policy),
              "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n  \"n\": {},\n  \"e\": [],\n"
              "  \"t\": \"Caf\xC3\xA9 <b>&amp;</b>\"\n}");
    EXPECT_EQ(policy_document_text(Json::object()), "{}");
    // What the editor shows reads back as the same document.
    EXPECT_EQ(parse_policy_text(policy_document_text(*policy)).updates, policy);
}

TEST(GroupPolicy, SchemaLines) {
    auto schema = parse_json(R"({"max_members": {"type": "int", "default": 50, "description": "Largest group"},
        "allow_video": {"type": "bool", "default": false, "description": "Video calls"},
        "Zed": {}, "list": {"default": [1, "a"]}, "none": {"default": null}, "odd": 7,
        "title": {"type": "str", "default": "Team", "description": "<i>x</i>"}})");
    ASSERT_TRUE(schema);
    // Lines are sorted by byte, so "Zed" precedes the lower-case names. A missing type reads
    // "any"; a missing or null default and a missing description are left blank. The boolean false
    // prints as "False", a string without quotes, a list as JSON. The entry 7, which is no object,
    // is listed as if it were empty.
    EXPECT_EQ(policy_schema_lines(*schema), (std::vector<std::string>{
                                                "Zed (any, default=) - ",
                                                "allow_video (bool, default=False) - Video calls",
                                                "list (any, default=[1, \"a\"]) - ",
                                                "max_members (int, default=50) - Largest group",
                                                "none (any, default=) - ",
                                                "odd (any, default=) - ",
                                                "title (str, default=Team) - <i>x</i>",
                                            }));
}

TEST(GroupPolicy, EditorTextMustBeAnObject) {
    // A blank editor means an update with nothing in it, not an error.
    EXPECT_EQ(parse_policy_text("").updates, Json::object());
    EXPECT_EQ(parse_policy_text("  \n ").updates, Json::object());
    PolicyEdit e = parse_policy_text(" {\"a\": 1} ");
    ASSERT_TRUE(e.updates);
    EXPECT_EQ(*e.updates, (Json{{"a", 1}}));
    for (const char* not_object : {"[1, 2]", "3", "\"text\"", "null", "true"}) {
        e = parse_policy_text(not_object);
        EXPECT_FALSE(e.updates) << not_object;
        EXPECT_EQ(e.error, "Policy JSON must be an object.") << not_object;
    }
    // Text that does not parse gets a message of its own, distinct from the one for valid JSON of
    // the wrong type; its wording is left open here.
    e = parse_policy_text("not json");
    EXPECT_FALSE(e.updates);
    EXPECT_FALSE(e.error.empty());
    EXPECT_NE(e.error, "Policy JSON must be an object.");
}

}  // namespace
}  // namespace pellix
