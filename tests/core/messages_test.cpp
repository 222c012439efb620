/*
 * Compares outgoing protocol messages with the exact text they must have on the wire, so that a
 * change in member order, spacing or an optional member shows up as a failure. Each table row
 * holds a finished Json value and its expected text, and one parameterised test dumps the value
 * and compares the two. A separate test covers the text form of message times; it changes the time
 * zone of the whole process and puts it back at the end.
 */
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pellix {
namespace {

struct Built {
    Json message;
    // Points at a string literal, which lives as long as the program. A pointer into a temporary
    // string would dangle by the time the test body runs.
    const char* wire;
};

class OutgoingMessages : public ::testing::TestWithParam<Built> {};

// Text is compared because the order itself is under test: chat and chat_one_shot carry the same
// members, but one writes "to" before "from" and the other "from" before "to".
TEST_P(OutgoingMessages, MemberOrderOnTheWire) { EXPECT_EQ(dump_json(GetParam().message), GetParam().wire); }

// An absent optional is left out, not sent as null: get_group_policy(std::nullopt) gives the
// action alone. An empty updates object is still sent, as {}. Members keep the order they were
// inserted in, so "b" stays before "a". verify_account trims " 123 " to "123" and invite_user
// trims its target, while set_bot_rules keeps the blank and the line end. In the raw strings \n is
// a backslash and an n, which is the JSON escape.
INSTANTIATE_TEST_SUITE_P(
    Table, OutgoingMessages,
    ::testing::Values(
        Built{msg::login("u", "p"), R"({"action": "login", "user": "u", "pass": "p"})"},
        Built{msg::login_passkey("u", "t"), R"({"action": "login_passkey", "user": "u", "passkey_token": "t"})"},
        Built{msg::chat("b", "a", "hi", "T"), R"({"action": "msg", "to": "b", "from": "a", "msg": "hi", "time": "T"})"},
        Built{msg::chat_one_shot("a", "b", "hi", "T"),
              R"({"action": "msg", "from": "a", "to": "b", "msg": "hi", "time": "T"})"},
        Built{msg::typing("b", false), R"({"action": "typing", "to": "b", "typing": false})"},
        Built{msg::voice_call_request("b"), R"({"action": "voice_call_request", "to": "b"})"},
        Built{msg::admin_cmd("create a p"), R"({"action": "admin_cmd", "cmd": "create a p"})"},
        Built{msg::get_bot_rules("x-bot"), R"({"action": "get_bot_rules", "bot": "x-bot"})"},
        Built{msg::set_bot_rules("x-bot", " r\n"), R"({"action": "set_bot_rules", "bot": "x-bot", "rules": " r\n"})"},
        Built{msg::reset_bot_rules("x-bot"), R"({"action": "reset_bot_rules", "bot": "x-bot"})"},
        Built{msg::get_group_policy(std::nullopt), R"({"action": "get_group_policy"})"},
        Built{msg::get_group_policy(std::string("team")), R"({"action": "get_group_policy", "group": "team"})"},
        Built{msg::set_group_policy(Json{{"b", 1}, {"a", 2}}, std::nullopt),
              R"({"action": "set_group_policy", "updates": {"b": 1, "a": 2}})"},
        Built{msg::set_group_policy(Json::object(), std::string("team")),
              R"({"action": "set_group_policy", "updates": {}, "group": "team"})"},
        Built{msg::reset_group_policy(std::nullopt), R"({"action": "reset_group_policy"})"},
        Built{msg::group_call_list(), R"({"action": "group_call_list"})"},
        Built{msg::group_call_join("g", "video"), R"({"action": "group_call_join", "group": "g", "mode": "video"})"},
        Built{msg::group_call_leave("g"), R"({"action": "group_call_leave", "group": "g"})"},
        Built{msg::group_call_test_signal("g", "bob"),
              R"({"action": "group_call_signal", "group": "g", "to": "bob", "signal_type": "test", "data": {"message": "ping"}})"},
        Built{msg::file_offer("b", {{"a.txt", 3}}, "id"),
              R"({"action": "file_offer", "to": "b", "files": [{"filename": "a.txt", "size": 3}], "transfer_id": "id"})"},
        Built{msg::file_data("sid", "b", {{"a.txt", "YWJj"}}),
              R"({"action": "file_data", "transfer_id": "sid", "to": "b", "files": [{"filename": "a.txt", "data": "YWJj"}]})"},
        Built{msg::set_status("away"), R"({"action": "set_status", "status_text": "away"})"},
        Built{msg::logout(), R"({"action": "logout"})"},
        Built{msg::create_account("u", "p", "e", std::nullopt),
              R"({"action": "create_account", "user": "u", "pass": "p", "email": "e"})"},
        Built{msg::create_account("u", "p", "e", std::string("T")),
              R"({"action": "create_account", "user": "u", "pass": "p", "email": "e", "invite_token": "T"})"},
        Built{msg::verify_account("u", " 123 "), R"({"action": "verify_account", "user": "u", "code": "123"})"},
        Built{msg::reset_password("u", "9", "n"),
              R"({"action": "reset_password", "user": "u", "code": "9", "new_pass": "n"})"},
        Built{msg::invite_user("bob", " bob@example.com ", true),
              R"({"action": "invite_user", "username": "bob", "method": "email", "target": "bob@example.com", "include_link": true})"},
        Built{msg::invite_user("bob", "+15550100", false),
              R"({"action": "invite_user", "username": "bob", "method": "sms", "target": "+15550100", "include_link": false})"},
        Built{msg::register_passkey("L", "tok"), R"({"action": "register_passkey", "label": "L", "passkey_token": "tok"})"},
        Built{msg::revoke_passkey(7), R"({"action": "revoke_passkey", "passkey_id": 7})"}));

TEST(MessageTime, LocalTimeWithMicrosecondsUnlessZero) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may overwrite or free the storage getenv returned. From here on the
    // old pointer only tells whether TZ was set at all.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ for certain only after tzset.
    tzset();
    auto t = std::chrono::system_clock::from_time_t(1767323045);  // 2026-01-02 03:04:05 UTC
    // An ASSERT that failed here would return at once and leave TZ changed for the tests that
    // follow; EXPECT goes on to the restoring lines.
    EXPECT_EQ(msg::format_message_time(t), "2026-01-02T03:04:05");
    EXPECT_EQ(msg::format_message_time(t + std::chrono::microseconds(7)), "2026-01-02T03:04:05.000007");
    setenv("TZ", "Asia/Kolkata", 1);  // no zone is written, the local clock is
    tzset();
    // Kolkata is 5 h 30 min ahead of UTC, so 03:04:05 reads 08:34:05.
    EXPECT_EQ(msg::format_message_time(t), "2026-01-02T08:34:05");
    // An unset variable is removed again, since an empty TZ is not the same as none.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace pellix
