/*
 * Checks what lies behind the group call window without opening one. JSON from the server is read
 * into records; the model turns the list into rows and answers join, leave and ping with an action
 * to send, a message box, a log line or nothing. Server reports become a line of text and a flag
 * asking for a new list, and ListRefreshGate limits how often that list is requested.
 */
#include "protocol/message_readers.h"
#include "ui/calls/group_call_model.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

// The parsed value is dereferenced unchecked, so the text has to be valid JSON.
std::vector<CallRecord> calls_of(const char* json) { return read_call_list(*parse_json(json)); }

TEST(GroupCalls, ReadingTheList) {
    auto calls = calls_of(R"({"calls": [
        {"group": "team", "mode": "video", "count": 2, "participants": ["me", "bob"]},
        {"group": "radio", "mode": "audio"},
        {"group": 7, "mode": "VIDEO", "count": "3", "participants": "bob"},
        "junk"]})");
    // Only the bare string is dropped. The third entry survives with its odd types: the number 7
    // becomes the name "7", the count "3" is read as 3, and "VIDEO" turns into voice because the
    // mode is compared with its case.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(call_row(calls[0]), "team | video | participants: 2");
    EXPECT_EQ(call_row(calls[1]), "radio | voice | participants: 0");  // "audio" is voice
    EXPECT_EQ(call_row(calls[2]), "7 | voice | participants: 3");
    EXPECT_TRUE(calls[2].participants.empty());
    // A missing list and one of the wrong type both count as no calls.
    EXPECT_TRUE(calls_of(R"({"action": "group_call_list_response"})").empty());
    EXPECT_TRUE(calls_of(R"({"calls": {"a": 1}})").empty());
}

TEST(GroupCalls, SelectingFillsGroupAndMode) {
    GroupCallModel m("me");
    EXPECT_EQ(m.rows(), std::vector<std::string>{"(No active group calls)"});
    EXPECT_FALSE(m.select(0));  // the "no calls" row stands for nothing
    EXPECT_EQ(m.current_group(), "");
    m.set_calls(calls_of(R"({"calls": [{"group": "team", "mode": "video"}, {"group": "radio", "mode": "audio"}]})"));
    EXPECT_EQ(m.rows().size(), 2u);
    auto s = m.select(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->group, "radio");
    EXPECT_EQ(s->mode, "voice");
    EXPECT_EQ(m.current_group(), "radio");
    // Rows outside the list select nothing and leave the group chosen before in place.
    EXPECT_FALSE(m.select(2));
    EXPECT_FALSE(m.select(-1));
    EXPECT_EQ(m.current_group(), "radio");
}

TEST(GroupCalls, JoinAndLeave) {
    GroupCallModel m("me");
    EXPECT_EQ(m.leave("  ").kind, CallAction::Kind::Nothing);  // nothing joined or selected
    CallAction a = m.join("   ", "voice");
    EXPECT_EQ(a.kind, CallAction::Kind::Box);
    EXPECT_EQ(a.text, "Enter a group name first.");
    // The name is trimmed and an empty mode means voice. This join also sets the group that the
    // empty leave below falls back on.
    a = m.join(" team ", "");
    ASSERT_EQ(a.kind, CallAction::Kind::Send);
    EXPECT_EQ(a.message, (Json{{"action", "group_call_join"}, {"group", "team"}, {"mode", "voice"}}));
    EXPECT_EQ(m.join("team", "video").message["mode"], "video");  // repeats are sent
    // An empty entry leaves the group last joined; a typed one wins.
    EXPECT_EQ(m.leave("").message, (Json{{"action", "group_call_leave"}, {"group", "team"}}));
    EXPECT_EQ(m.leave(" other ").message["group"], "other");
}

TEST(GroupCalls, TestSignalTarget) {
    GroupCallModel m("me");
    EXPECT_EQ(m.ping("").kind, CallAction::Kind::Box);
    EXPECT_EQ(m.ping("").text, "Join/select a group call first.");
    m.set_calls(calls_of(R"({"calls": [
        {"group": "solo", "participants": ["me"]},
        {"group": "team", "participants": ["me", "bob", "carol"]},
        {"group": "team", "participants": ["dave"]}]})"));
    // The first call named "team" is used, and the first participant in it other than the own
    // name. "dave" in the second call of that name is never reached.
    CallAction a = m.ping("team");
    ASSERT_EQ(a.kind, CallAction::Kind::Send);
    EXPECT_EQ(a.message["to"], "bob");
    EXPECT_EQ(a.message["group"], "team");
    // "solo" has only the own user in it, "Team" differs in case from the listed name, and "gone"
    // is not listed. All three give a log line and not a message box.
    for (const char* group : {"solo", "Team", "gone"}) {
        a = m.ping(group);
        EXPECT_EQ(a.kind, CallAction::Kind::Log) << group;
        EXPECT_EQ(a.text, "No other participant available for test signal.") << group;
    }
    m.select(1);
    EXPECT_EQ(m.ping("").message["to"], "bob");  // the selected call
}

TEST(GroupCalls, ReportsFromTheServer) {
    // An event without a participant list is reported with 0 participants.
    CallReport r = report_call_event(read_call_event(*parse_json(R"({"group": "team", "by": "bob", "event": "joined"})")));
    EXPECT_EQ(r.line, "team: bob joined (0 participants)");
    EXPECT_TRUE(r.refresh);
    r = report_call_event(read_call_event(*parse_json(R"({"group": "t", "by": "b", "event": "left", "participants": ["x", "y"]})")));
    EXPECT_EQ(r.line, "t: b left (2 participants)");
    r = report_call_result(read_call_result(*parse_json(R"({"ok": true, "group": "team"})")));
    EXPECT_EQ(r.line, "Call action OK for group team.");
    EXPECT_TRUE(r.refresh);
    // Without a reason the line says "unknown error". A failed action changed nothing in the list,
    // so no refresh is asked for.
    r = report_call_result(read_call_result(*parse_json(R"({"ok": false})")));
    EXPECT_EQ(r.line, "Call action failed: unknown error");
    EXPECT_FALSE(r.refresh);
    r = report_call_signal(read_call_signal(*parse_json(R"({"from": "bob", "group": "team", "signal_type": "test", "data": {}})")));
    EXPECT_EQ(r.line, "Signal from bob in team: test");
    EXPECT_FALSE(r.refresh);
    EXPECT_EQ(report_signal_result(read_signal_result(*parse_json(R"({"ok": true, "to": "bob"})"))).line, "Signal sent to bob.");
    EXPECT_EQ(report_signal_result(read_signal_result(*parse_json(R"({"ok": false, "reason": "gone"})"))).line,
              "Signal failed: gone");
}

// A flood of reports asking for the list: one request on its way, one more
// for all those asked for meanwhile, and a new one when no answer came.
TEST(GroupCalls, ListRequestsOfAFloodOfReports) {
    using namespace std::chrono_literals;
    ListRefreshGate gate;
    // Times are passed in, so the test can step through the waiting period without sleeping.
    auto t = ListRefreshGate::Clock::time_point{} + 100s;
    EXPECT_TRUE(gate.ask(t));
    int sent = 0;
    // The asks are spread over just under a second. Each is refused because the first request is
    // still unanswered, but the gate remembers that something was asked.
    for (int i = 0; i < 1000; ++i) sent += gate.ask(t + 1ms * i);
    EXPECT_EQ(sent, 0);
    // True tells the caller to send another request at once, and the gate counts it as on its way.
    // That is why the next answer, at 3s, belongs to it.
    EXPECT_TRUE(gate.answered(t + 2s));   // the one asked for meanwhile
    EXPECT_FALSE(gate.answered(t + 3s));  // nothing more was asked
    EXPECT_TRUE(gate.ask(t + 4s));
    EXPECT_FALSE(gate.ask(t + 5s));
    // The wait runs from the request let through at 4s; the refused ask at 5s does not extend it.
    EXPECT_TRUE(gate.ask(t + 4s + ListRefreshGate::kWait));  // no answer came: ask again
    // A request sent without asking the gate has to be reported to it. The ask at 11s is then held
    // back and made good when the answer arrives.
    gate.sent(t + 10s);                                       // Refresh by the user
    EXPECT_FALSE(gate.ask(t + 11s));
    EXPECT_TRUE(gate.answered(t + 12s));
}

}  // namespace
}  // namespace pellix
