/*
 * Pins down how a chat window reacts to keys and typing. Pure functions map Enter with its
 * modifiers, and other keys with the current focus, to an action. Three small state holders add
 * memory: one keeps a single Enter press from acting twice, one times a double Escape, and one
 * decides when to send typing notices. Time is passed in as an argument, so the tests step through
 * deadlines to the millisecond without sleeping.
 */
#include "ui/chat/chat_keys_model.h"
#include "ui/shown_text.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The setting matters only for Enter without modifiers, and an unknown value acts like "send".
// Ctrl with Shift is decided before Ctrl alone, and Ctrl before the line break keys:
// Ctrl+Shift+Command places a call, and Ctrl+Alt sends a file where Alt alone would break the
// line.
TEST(ChatKeys, EnterWithModifiers) {
    struct Case {
        const char* name;
        EnterModifiers mods;
        const char* setting;
        EnterResult expected;
    } cases[] = {
        {"alone sends", {}, "send", EnterResult::Send},
        {"alone with place_call", {}, "place_call", EnterResult::PlaceCall},
        {"alone with none", {}, "none", EnterResult::Nothing},
        {"alone with an unknown setting sends", {}, "shout", EnterResult::Send},
        {"Shift inserts a line break, also with none", {.shift = true}, "none", EnterResult::InsertLineBreak},
        {"Alt inserts a line break", {.alt = true}, "send", EnterResult::InsertLineBreak},
        {"Command inserts a line break", {.command = true}, "send", EnterResult::InsertLineBreak},
        {"Ctrl sends a file", {.ctrl = true}, "send", EnterResult::SendFile},
        {"Ctrl+Alt sends a file", {.ctrl = true, .alt = true}, "none", EnterResult::SendFile},
        {"Ctrl+Shift places a call whatever the setting", {.ctrl = true, .shift = true}, "none",
         EnterResult::PlaceCall},
        {"Ctrl+Shift+Command places a call", {.ctrl = true, .shift = true, .command = true}, "send",
         EnterResult::PlaceCall},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_enter_action(c.mods, c.setting), c.expected) << c.name;
}

TEST(ChatKeys, OneEnterPressActsOnce) {
    // One press can arrive twice, first from the key handler and then from the text box. on_key
    // acts and remembers the press; the next on_text_enter uses up that memory and returns
    // Nothing.
    EnterPressGuard guard;
    // The key handler saw the press: the text box's Enter event for it is ignored.
    EXPECT_EQ(guard.on_key({}, "send"), EnterResult::Send);
    EXPECT_EQ(guard.on_text_enter("send"), EnterResult::Nothing);
    // A press only the text box reported runs the Enter action.
    EXPECT_EQ(guard.on_text_enter("place_call"), EnterResult::PlaceCall);
    // The memory was used up above, so this is a new press. A line break also has to swallow the
    // text box event, or Shift+Enter would send the message as well.
    EXPECT_EQ(guard.on_key({.shift = true}, "send"), EnterResult::InsertLineBreak);
    EXPECT_EQ(guard.on_text_enter("send"), EnterResult::Nothing);
}

TEST(ChatKeys, WindowKeyHook) {
    struct Case {
        ChatKey key;
        ChatFocus focus;
        // Whether a history row is selected. It makes a difference for Return in the history list,
        // which opens links with a selection and is consumed without one; with the focus elsewhere
        // Return is consumed even with a selection.
        bool selection;
        ChatKeyAction expected;
    } cases[] = {
        {ChatKey::F1, ChatFocus::Elsewhere, false, ChatKeyAction::Help},
        {ChatKey::Return, ChatFocus::MessageBox, false, ChatKeyAction::EnterTable},
        {ChatKey::Return, ChatFocus::HistoryList, true, ChatKeyAction::OpenLinks},
        {ChatKey::Return, ChatFocus::HistoryList, false, ChatKeyAction::Consume},
        {ChatKey::Return, ChatFocus::Elsewhere, true, ChatKeyAction::Consume},
        {ChatKey::Return, ChatFocus::Button, false, ChatKeyAction::PressButton},
        {ChatKey::Escape, ChatFocus::Button, false, ChatKeyAction::EscapeRule},
        {ChatKey::CtrlL, ChatFocus::HistoryList, false, ChatKeyAction::PlaceCall},
        {ChatKey::SettingsShortcut, ChatFocus::MessageBox, false, ChatKeyAction::OpenSettings},
        {ChatKey::CloseShortcut, ChatFocus::MessageBox, false, ChatKeyAction::Close},
        {ChatKey::Escape, ChatFocus::MessageBox, false, ChatKeyAction::EscapeRule},
        {ChatKey::Other, ChatFocus::MessageBox, false, ChatKeyAction::PassOn},
    };
    // These cases have no names, so a failure prints the numeric values of key and focus instead.
    for (const auto& c : cases)
        EXPECT_EQ(chat_key_action(c.key, c.focus, c.selection), c.expected)
            << static_cast<int>(c.key) << "/" << static_cast<int>(c.focus);
}

TEST(ChatKeys, DoubleEscape) {
    using Outcome = DoubleEscape::Outcome;
    // Starting five hours after the clock's zero point keeps the first press well away from a
    // default TimePoint, which could otherwise pass for an earlier press.
    const TimePoint t0 = TimePoint{} + std::chrono::hours(5);
    struct Case {
        const char* name;
        bool setting;
        std::vector<int> presses_ms;  // Escape presses, time from t0
        std::vector<Outcome> expected;
    } cases[] = {
        {"second press within 1.0 s closes", true, {0, 1000}, {Outcome::ShowHint, Outcome::Close}},
        {"exactly 1.2 s still closes", true, {0, 1200}, {Outcome::ShowHint, Outcome::Close}},
        {"2.0 s apart shows the hint twice", true, {0, 2000}, {Outcome::ShowHint, Outcome::ShowHint}},
        {"a late press re-arms", true, {0, 2000, 2500}, {Outcome::ShowHint, Outcome::ShowHint, Outcome::Close}},
        {"after a close the next press only arms", true, {0, 100, 200},
         {Outcome::ShowHint, Outcome::Close, Outcome::ShowHint}},
        {"setting off: one press closes", false, {0, 5000}, {Outcome::Close, Outcome::Close}},
    };
    for (const auto& c : cases) {
        // A fresh object per case, since it remembers the last press. With presses at 0, 2000 and
        // 2500 ms, the second is more than 1.2 s late and arms again, so the third, 500 ms later,
        // closes. With 0, 100 and 200 ms, the close at 100 clears the memory and the press at 200
        // shows the hint.
        DoubleEscape escape;
        std::vector<Outcome> got;
        for (int ms : c.presses_ms) got.push_back(escape.on_escape(c.setting, t0 + milliseconds(ms)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Drives a notifier like the window does: text changes, timer expiries at
// their deadline, sends and closes; records the notices written.
struct TypingDriver {
    explicit TypingDriver(bool remote = false) : notifier("bob", remote) {}

    // Times count from zero in milliseconds and should not go backwards within a test, because a
    // pending timer is compared with the new time.
    void type(std::string_view text, int at_ms, bool indicators = true) {
        now = TimePoint{} + milliseconds(at_ms);
        // A timer due before this change fires first.
        if (timer_due && *timer_due <= now) fire(*timer_due);
        auto update = notifier.on_text_changed(text, indicators, now);
        record(update.notice);
        // A restart replaces the old deadline, so the idle time runs from the latest change that
        // asked for it.
        if (update.restart_timer) timer_due = now + TypingNotifier::kIdle;
    }
    // A deadline equal to at_ms counts as reached. One call fires at most one timer, and the
    // notifier is told the deadline, not the later time waited for.
    void wait_until(int at_ms) {
        now = TimePoint{} + milliseconds(at_ms);
        if (timer_due && *timer_due <= now) fire(*timer_due);
    }
    void fire(TimePoint at) {
        // Cleared before the notifier is called, so that one deadline cannot fire twice.
        timer_due.reset();
        record(notifier.on_timer(at));
    }
    // Leaves timer_due set on purpose of the checks below: a later wait_until then delivers an
    // expiry after typing has ended, which must write nothing.
    void stop() { record(notifier.stop_typing()); }
    void record(const std::optional<Json>& notice) {
        if (notice) written.push_back(*notice);
    }

    TypingNotifier notifier;
    TimePoint now{};
    std::optional<TimePoint> timer_due;
    std::vector<Json> written;
};

// The expected notice, addressed to the same "bob" the driver's notifier is built with.
Json notice(bool typing) { return Json{{"action", "typing"}, {"to", "bob"}, {"typing", typing}}; }

TEST(ChatTyping, NoticesWhileTyping) {
    TypingDriver d;
    d.type("h", 0);
    d.type("he", 200);
    d.type("hey", 400);
    EXPECT_EQ(d.written, std::vector<Json>{notice(true)}) << "one notice for quick typing";
    // The last change was at 400 ms and the idle time is 1.5 s, so the stop notice is due at 1900
    // ms: nothing at 1899, written at 1900.
    d.wait_until(1899);
    EXPECT_EQ(d.written.size(), 1u) << "not yet 1.5 s after the last change";
    d.wait_until(1900);
    EXPECT_EQ(d.written, (std::vector<Json>{notice(true), notice(false)}));
    d.type("hey!", 3000);
    EXPECT_EQ(d.written.back(), notice(true)) << "typing again starts anew";
    EXPECT_EQ(d.written.front().dump(), R"({"action":"typing","to":"bob","typing":true})");
}

TEST(ChatTyping, StopsAtOnceWhenEmptiedSentOrClosed) {
    // Text made only of spaces and line breaks ends typing just as an empty box does.
    for (const char* how : {"emptied", "blank", "sent"}) {
        TypingDriver d;
        d.type("hi", 0);
        if (std::string_view(how) == "sent")
            d.stop();
        else
            d.type(std::string_view(how) == "blank" ? " \n " : "", 100);
        EXPECT_EQ(d.written, (std::vector<Json>{notice(true), notice(false)})) << how;
        // The deadline from the first change, 1500 ms, may still be pending here. Neither that
        // expiry nor another stop may add a second stop notice.
        d.wait_until(5000);
        d.stop();
        EXPECT_EQ(d.written.size(), 2u) << how << ": nothing more once stopped";
    }
}

TEST(ChatTyping, FailedStartIsRetriedByTheNextChange) {
    TypingDriver d;
    d.type("h", 0);
    // Reporting the failure makes the notifier forget that it announced typing. So stop() has
    // nothing to take back, and the next change sends the start notice again: two starts and no
    // stop.
    d.notifier.typing_notice_failed();
    d.stop();
    d.type("he", 100);
    EXPECT_EQ(d.written, (std::vector<Json>{notice(true), notice(true)}));
}

// Each trigger is tried in turn: a change, an emptied box, the idle time and a stop. None may
// write a notice, since a stop without a start would be noise too.
TEST(ChatTyping, NothingWithIndicatorsOffOrInARemoteChat) {
    TypingDriver off;
    off.type("hi", 0, /*indicators=*/false);
    off.type("", 100, false);
    off.wait_until(5000);
    off.stop();
    EXPECT_TRUE(off.written.empty());

    TypingDriver remote(/*remote=*/true);
    remote.type("hi", 0);
    remote.wait_until(5000);
    remote.type("", 6000);
    remote.stop();
    EXPECT_TRUE(remote.written.empty());
    EXPECT_FALSE(remote.notifier.sent_typing());
}

TEST(ChatTyping, ReceivedNoticeShown) {
    struct Case {
        bool typing, indicators, announce;
        const char* label;
        std::optional<std::string> speak;
    } cases[] = {
        {true, true, true, "bob is typing...", "bob started typing"},
        {false, true, true, "", "bob stopped typing"},
        {true, true, false, "bob is typing...", std::nullopt},
        {true, false, true, "", std::nullopt},
    };
    // The indicators setting rules both outputs: with it off there is no label and no speech, even
    // if announcing is on. Announcing alone decides whether the change is also spoken.
    for (const auto& c : cases) {
        TypingShown shown = typing_shown("bob", c.typing, c.indicators, c.announce);
        EXPECT_EQ(shown.label, c.label);
        EXPECT_EQ(shown.speak, c.speak);
    }
    // A name of 1,048,576 characters is cut to kShownNameChars and given an ellipsis, in the label
    // and in the spoken text alike.
    TypingShown long_name = typing_shown(std::string(1 << 20, 'b'), true, true, true);
    EXPECT_EQ(long_name.label, std::string(kShownNameChars, 'b') + "\u2026 is typing...");
    EXPECT_EQ(long_name.speak, std::string(kShownNameChars, 'b') + "\u2026 started typing");
}

}  // namespace
}  // namespace pellix
