// The administration tools and the group calls window as real windows,
// opened from the main window through its capability checks: what each
// sends, how each shows the server's replies, what happens to replies that
// arrive while a window is closed, the keyboard check of each, and the new
// connection after a reconnection.
#include "support/gui_helpers.h"
#include "support/keyboard_check.h"
#include "support/session_lines.h"
#include "support/layout_check.h"
#include "ui/admin/admin_dialogs.h"
#include "ui/calls/group_call_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

namespace pellix {
namespace {

using test::line;

using namespace std::chrono_literals;

// Answers every message box at once and keeps its title and text.
class Boxes : public wxModalDialogHook {
public:
    // The hook works for the lifetime of the object, so a test creates it before the first call
    // that may raise a box.
    Boxes() { Register(); }
    ~Boxes() override { Unregister(); }
    std::vector<std::pair<std::string, std::string>> seen;

protected:
    // Returning an id other than wxID_NONE means the dialog is not shown at all and ShowModal
    // returns that id. Other modal dialogs are answered too, but leave no entry in `seen`.
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            seen.emplace_back(box->GetCaption().utf8_string(), box->GetMessage().utf8_string());
        }
        return wxID_OK;
    }
    // The base class requires an override; there is nothing to undo here.
    void Exit(wxDialog*) override {}
};

Json everything_allowed() {
    // A reported map that names only bots: every tool is unrestricted.
    return Json{{"bots", {{"enabled", true}, {"ui_visible", true}, {"can_use", true}}}};
}

class AdminToolsTest : public ::testing::Test {
protected:
    // Builds the main window, gives it its contacts and then the capabilities. Tests call it
    // themselves rather than through SetUp, because the capabilities and settings differ from one
    // to the next.
    void open(const Json& caps = everything_allowed(), Json settings = Json::object()) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        hooks.send = [this](const Json& m) {
            // Recorded before the result is decided, so a write that fails because `writable` is
            // false still shows up in `sent`. The flag is read at each call, so a test can break
            // and restore the connection midway.
            sent.push_back(m);
            return writable;
        };
        hooks.speak = [this](const std::string& text) { spoken.push_back(text); };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
        // Two contacts for the bot list: one ends in "-bot" apart from case, the other merely
        // contains "bot".
        frame_->on_session_message(line({{"action", "contact_list"},
                                         {"contacts", {{{"user", "Zeta-Bot"}, {"online", true}, {"blocked", 0}},
                                                       {{"user", "robot"}, {"online", true}, {"blocked", 0}}}}}));
        frame_->set_feature_caps(caps);
    }
    // Handled before it returns, except for boxes, which wait in a queue; tests that look at those
    // call `settle` afterwards.
    void deliver(const Json& message) { frame_->on_session_message(line(message)); }
    // Lets boxes that server lines raise open (one at a time) and close.
    void settle() { test::pump_for(150ms); }
    template <class W>
    void shown(W* window) {
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::pump_until([&] { return window->IsShownOnScreen(); }));
        test::point_at(window);
    }
    std::vector<Json> sent_of(const std::string& action) const {
        std::vector<Json> out;
        for (const Json& m : sent)
            if (m.value("action", "") == action) out.push_back(m);
        return out;
    }
    // `frame_` is null if the test never got as far as `open`. Destroy is carried out later by the
    // event loop, hence the pumping.
    void TearDown() override {
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }

    std::vector<Json> sent;
    std::vector<std::string> spoken;
    bool writable = true;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

TEST_F(AdminToolsTest, ConsoleSendsNormalisedCommandsAndKeepsItsHistoryWhileHidden) {
    // Reading aloud is switched on so that the spoken text can be checked further down.
    open(everything_allowed(), Json{{"read_messages_aloud", true}});
    // Nothing to append to yet: dropped, and no console appears for it.
    deliver({{"action", "admin_response"}, {"response", "too early"}});
    EXPECT_EQ(frame_->get_admin_dialog(), nullptr);

    frame_->on_admin();
    AdminDialog* console = frame_->get_admin_dialog();
    shown(console);
    EXPECT_EQ(console->GetTitle(), "Server Side Commands");
    EXPECT_EQ(wxWindow::FindFocus(), console->input());
    test::check_keyboard_access(console);
    test::check_layout(console);

    // The simulator sends real key presses, which go to whatever has the focus, so the input field
    // must have it first.
    console->input()->SetFocus();
    wxUIActionSimulator sim;
    sim.Text("/Help");
    // Lets the typed characters reach the field before Return is pressed; otherwise the command
    // could be cut short.
    test::pump_for(100ms);
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(test::pump_until([&] { return !sent_of("admin_cmd").empty(); }));
    // The leading slash is dropped and "Help" becomes lower case.
    EXPECT_EQ(sent_of("admin_cmd")[0], (Json{{"action", "admin_cmd"}, {"cmd", "help"}}));
    // A successful write empties the field, in contrast to the failed one below.
    EXPECT_TRUE(console->input()->IsEmpty());
    console->input()->ChangeValue("   ");
    console->on_send();
    EXPECT_EQ(sent_of("admin_cmd").size(), 1u);
    EXPECT_EQ(console->input()->GetValue(), "   ");  // blank: nothing sent, left as it is
    // A failed write keeps the command for another try.
    writable = false;
    console->input()->ChangeValue("  /  alert hi  ");
    console->on_send();
    // Spaces go on both sides of the slash: "  /  alert hi  " becomes "alert hi". The line is
    // recorded here although the write is reported as failed.
    EXPECT_EQ(sent_of("admin_cmd").back()["cmd"], "alert hi");
    EXPECT_EQ(console->input()->GetValue(), "  /  alert hi  ");
    writable = true;

    deliver({{"action", "admin_response"}, {"response", "Commands: help, who & <b>more</b>"}});
    // One row: the reply that came before the console existed is not made up for. A row is a time,
    // " | " and the text, so comparing its end keeps the clock out of the test.
    ASSERT_EQ(console->history()->GetCount(), 1u);
    EXPECT_TRUE(console->history()->GetString(0).EndsWith(" | Commands: help, who & <b>more</b>"));
    EXPECT_EQ(console->history()->GetSelection(), 0);
    EXPECT_EQ(spoken, std::vector<std::string>{"Commands: help, who & <b>more</b>"});  // no time stamp

    // Escape hides; what arrives meanwhile is kept and shown on reopening.
    console->SetFocus();
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(test::pump_until([&] { return !console->IsShown(); }));
    deliver({{"action", "admin_response"}, {"response", "while hidden"}});
    frame_->on_admin();
    // The same object as before: Escape hides the console without destroying it, which is how the
    // history lives on.
    EXPECT_EQ(frame_->get_admin_dialog(), console);
    EXPECT_TRUE(console->IsShown());
    ASSERT_EQ(console->history()->GetCount(), 2u);
    EXPECT_EQ(console->history()->GetSelection(), 1);
    EXPECT_TRUE(console->history()->GetString(1).EndsWith(" | while hidden"));
}

TEST_F(AdminToolsTest, ConsoleLogKeepsTheLastLines) {
    open();
    frame_->on_admin();
    AdminDialog* console = frame_->get_admin_dialog();
    // Two lines more than the limit, so "r0" and "r1" fall out and "r2" becomes the first row. The
    // newest line stays selected, at index limit - 1.
    for (std::size_t i = 0; i < kToolLogLineLimit + 2; ++i) console->append_response("r" + std::to_string(i));
    EXPECT_EQ(console->history()->GetCount(), kToolLogLineLimit);
    EXPECT_TRUE(console->history()->GetString(0).EndsWith(" | r2"));
    EXPECT_EQ(console->history()->GetSelection(), static_cast<int>(kToolLogLineLimit) - 1);
}

TEST_F(AdminToolsTest, EachToolIsBehindItsCapability) {
    // Mixes the ways a tool can be shut: allowed to nobody in this account though enabled, or
    // disabled outright, and for group calls disabled although `can_use` is true. Either flag
    // alone is enough to refuse.
    open(Json{{"admin_console", {{"enabled", true}, {"ui_visible", true}, {"can_use", false}}},
              {"bot_rules", {{"enabled", false}}},
              {"group_policy", {{"enabled", true}, {"can_use", false}}},
              {"group_call", {{"enabled", false}, {"can_use", true}}}});
    Boxes boxes;
    frame_->on_admin();
    frame_->on_manage_bot_rules();
    frame_->on_manage_group_policy();
    frame_->on_group_calls();
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(boxes.seen, (Seen{{"Feature Disabled", "Admin console is disabled for your account on this server."},
                                {"Feature Disabled", "Bot rules are disabled for your account on this server."},
                                {"Feature Disabled",
                                 "Group policy management is disabled for your account on this server."},
                                {"Feature Disabled", "Group calls are disabled for your account on this server."}}));
    EXPECT_EQ(frame_->get_admin_dialog(), nullptr);
    EXPECT_EQ(frame_->bot_rules_dialog(), nullptr);
    EXPECT_EQ(frame_->group_policy_dialog(), nullptr);
    EXPECT_EQ(frame_->group_call_dialog(), nullptr);
    // A refused tool opens no window and so sends none of the requests that opening would send.
    EXPECT_TRUE(sent.empty());
}

TEST_F(AdminToolsTest, BotRulesLoadSaveAndReadOnlyReplies) {
    open();
    frame_->on_manage_bot_rules();
    BotRulesDialog* d = frame_->bot_rules_dialog();
    shown(d);
    // Built-in names and the contact ending in "-bot", without regard to case.
    ASSERT_EQ(d->bot_list()->GetCount(), 4u);
    // Row 3 follows the three built-in names. The contact "robot" is missing, since it does not
    // end in "-bot".
    EXPECT_EQ(d->bot_list()->GetString(3), "Zeta-Bot");
    // Opening the window already asks for the rules of the bot it starts with; nobody pressed
    // Load.
    EXPECT_EQ(sent_of("get_bot_rules"), (std::vector<Json>{{{"action", "get_bot_rules"}, {"bot", "assistant-bot"}}}));
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loading rules for assistant-bot...");
    test::check_keyboard_access(d);
    test::check_layout(d);

    // An empty name is the default bot, written back into the field.
    d->bot_list()->SetValue("");
    d->on_load();
    // The loaded name is the default one, not the bot the window opened with.
    EXPECT_EQ(sent_of("get_bot_rules").back()["bot"], "openclaw-bot");
    EXPECT_EQ(d->bot_list()->GetValue(), "openclaw-bot");

    // The reply has neither `editable` nor `scope`: a missing `editable` means read-only, and a
    // missing scope is shown as global.
    deliver({{"action", "bot_rules"}, {"ok", true}, {"bot", "openclaw-bot"}, {"rules", "Be kind & <i>brief</i>"}});
    EXPECT_EQ(d->rules_text()->GetValue(), "Be kind & <i>brief</i>");
    EXPECT_FALSE(d->rules_text()->IsEditable());
    EXPECT_FALSE(d->save_button()->IsEnabled());
    EXPECT_FALSE(d->reset_button()->IsEnabled());
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loaded global rules for openclaw-bot. Read-only for non-admins.");

    deliver({{"action", "bot_rules"}, {"ok", true}, {"bot", "x-bot"}, {"rules", "r"}, {"editable", true},
             {"scope", "bot"}});
    EXPECT_TRUE(d->rules_text()->IsEditable());
    EXPECT_TRUE(d->save_button()->IsEnabled());
    // The field follows the bot named in the reply, so the save below goes to that bot.
    EXPECT_EQ(d->bot_list()->GetValue(), "x-bot");
    // Outer spaces, the blank line and the final line break are part of the rules and have to be
    // sent unchanged.
    d->rules_text()->ChangeValue("  line one\n\nline two \n");
    d->on_save();
    EXPECT_EQ(sent_of("set_bot_rules").back(),
              (Json{{"action", "set_bot_rules"}, {"bot", "x-bot"}, {"rules", "  line one\n\nline two \n"}}));
    // A successful save reloads the bot in the field.
    sent.clear();
    deliver({{"action", "bot_rules_update"}, {"ok", true}, {"bot", "x-bot"}});
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "get_bot_rules"}, {"bot", "x-bot"}}}));

    // A refusal shows its reason on the line and in a box over the manager.
    Boxes boxes;
    deliver({{"action", "bot_rules_update"}, {"ok", false}});
    // A box caused by a server line is queued, not opened inside `deliver`, so the loop has to run
    // before it can be seen.
    settle();
    EXPECT_EQ(d->info_line()->GetLabelText(), "Bot rules update failed.");
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(boxes.seen, (Seen{{"Bot Rules", "Bot rules update failed."}}));
    // A refused save leaves the typed text in place for another try.
    EXPECT_EQ(d->rules_text()->GetValue(), "  line one\n\nline two \n");

    // Successes whose reload cannot be sent: the failure waits in the queue
    // of boxes that server lines raise, so a run of them gives one box.
    writable = false;
    // Each success asks for a reload, and each reload fails because the connection is down. Five
    // failures add a single box to the one already seen, which makes two.
    for (int i = 0; i < 5; ++i) deliver({{"action", "bot_rules_update"}, {"ok", true}, {"bot", "x-bot"}});
    settle();
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen.back(), (std::pair<std::string, std::string>{
                                     "Bot Rules", "Failed to request bot rules: the connection is lost."}));
    d->on_load();  // asked for by the user: at once
    EXPECT_EQ(boxes.seen.size(), 3u);
    writable = true;
    // Goes back to the first box, so the count of 2 at the end stands for exactly one new box
    // after closing.
    boxes.seen.resize(1);

    // Closed: a refusal still gets its box, a success is dropped.
    d->Close();
    // The window is deleted during this pumping; `d` must not be used from here on.
    test::pump_for(50ms);
    EXPECT_EQ(frame_->bot_rules_dialog(), nullptr);
    deliver({{"action", "bot_rules"}, {"ok", true}, {"rules", "x"}});
    deliver({{"action", "bot_rules"}, {"ok", false}});
    settle();
    EXPECT_EQ(boxes.seen.back(), (std::pair<std::string, std::string>{"Bot Rules", "Could not fetch bot rules."}));
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(frame_->bot_rules_dialog(), nullptr);
}

TEST_F(AdminToolsTest, GroupPolicyLoadsShowsAndSavesObjectsOnly) {
    open();
    frame_->on_manage_group_policy();
    GroupPolicyDialog* d = frame_->group_policy_dialog();
    shown(d);
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "get_group_policy"}}}));  // the global policy: no group
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loading group policy for __global__...");
    test::check_keyboard_access(d);
    test::check_layout(d);

    d->group_entry()->ChangeValue("team-a ");
    d->on_load();
    // The trailing space is not part of the group's name and is cut off.
    EXPECT_EQ(sent.back(), (Json{{"action", "get_group_policy"}, {"group", "team-a"}}));
    d->group_entry()->ChangeValue("__global__");
    d->on_load();
    // Typing the display name "__global__" means the same as an empty entry: the request goes out
    // without a group.
    EXPECT_EQ(sent.back(), (Json{{"action", "get_group_policy"}}));

    // The document is shown as the text it is, markup and all.
    deliver(*parse_json(R"({"action": "group_policy", "ok": true, "group": "__global__", "editable": true,
        "policy": {"b": "<script>alert(1)</script>", "a": 1},
        "schema": {"b": {"type": "str", "description": "&amp; <b>x</b>"}, "a": {}}})"));
    // The global policy comes back as an empty entry, so a save made right after loading leaves
    // out the group as well.
    EXPECT_EQ(d->group_entry()->GetValue(), "");
    // Two spaces of indentation and the server's order of keys: "b" stays before "a".
    EXPECT_EQ(d->policy_text()->GetValue(), "{\n  \"b\": \"<script>alert(1)</script>\",\n  \"a\": 1\n}");
    ASSERT_EQ(d->schema_list()->GetCount(), 2u);
    // The schema rows are sorted by name, unlike the policy text. An entry without a type shows
    // "any"; a missing default or description is left empty.
    EXPECT_EQ(d->schema_list()->GetString(0), "a (any, default=) - ");
    EXPECT_EQ(d->schema_list()->GetString(1), "b (str, default=) - &amp; <b>x</b>");
    EXPECT_TRUE(d->policy_text()->IsEditable());
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loaded policy for __global__. Editable");

    // Only an object is sent; the global policy leaves out `group`.
    Boxes boxes;
    sent.clear();
    // Valid JSON but not an object, so it gets a message of its own. The next text does not parse
    // at all, and its box carries a different reason.
    d->policy_text()->ChangeValue("[1, 2]");
    d->on_save();
    d->policy_text()->ChangeValue("not json");
    d->on_save();
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0], (std::pair<std::string, std::string>{"Group Policy",
                                                                   "Invalid policy JSON: Policy JSON must be an object."}));
    EXPECT_TRUE(boxes.seen[1].second.starts_with("Invalid policy JSON: ")) << boxes.seen[1].second;
    EXPECT_NE(boxes.seen[1].second, boxes.seen[0].second);
    // Blank text counts as an empty object and is sent as such, not refused like the two before.
    d->policy_text()->ChangeValue("  ");
    d->on_save();
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "set_group_policy"}, {"updates", Json::object()}}}));
    d->policy_text()->ChangeValue("{\"a\": 2}");
    d->group_entry()->ChangeValue(" team ");
    d->on_save();
    EXPECT_EQ(sent.back(), (Json{{"action", "set_group_policy"}, {"updates", {{"a", 2}}}, {"group", "team"}}));

    // A successful save reloads the group now in the entry.
    d->group_entry()->ChangeValue("other");
    // The update result names no group, so the reload has to take the name from the entry as it
    // stands when the result arrives.
    sent.clear();
    deliver({{"action", "group_policy_update"}, {"ok", true}});
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "get_group_policy"}, {"group", "other"}}}));
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loading group policy for other...");

    deliver({{"action", "group_policy"}, {"ok", true}, {"group", "other"}});
    EXPECT_EQ(d->group_entry()->GetValue(), "other");
    // A reply without a policy shows an empty object, and one without `editable` locks the text
    // and the Save button.
    EXPECT_EQ(d->policy_text()->GetValue(), "{}");
    EXPECT_FALSE(d->policy_text()->IsEditable());
    EXPECT_FALSE(d->save_button()->IsEnabled());
    EXPECT_EQ(d->info_line()->GetLabelText(), "Loaded policy for other. Read-only (admin required).");

    // Successes whose reload cannot be sent give one box between them.
    writable = false;
    boxes.seen.clear();
    for (int i = 0; i < 5; ++i) deliver({{"action", "group_policy_update"}, {"ok", true}});
    settle();
    EXPECT_EQ(boxes.seen, (std::vector<std::pair<std::string, std::string>>{
                              {"Group Policy", "Failed to request group policy: the connection is lost."}}));
    writable = true;

    d->Close();
    test::pump_for(50ms);
    // A reply without `ok` counts as a refusal, and its box appears even though the window is
    // closed.
    deliver({{"action", "group_policy"}});
    settle();
    EXPECT_EQ(boxes.seen.back(), (std::pair<std::string, std::string>{"Group Policy", "Could not fetch group policy."}));
}

TEST_F(AdminToolsTest, GroupCallsListJoinLeaveAndSignal) {
    open();
    // Nothing arrives at a window that is not open, and none opens.
    deliver({{"action", "group_call_event"}, {"group", "g"}, {"event", "joined"}, {"by", "bo"}});
    deliver({{"action", "group_call_list_response"}, {"calls", Json::array()}});
    EXPECT_EQ(frame_->group_call_dialog(), nullptr);
    EXPECT_TRUE(sent.empty());

    frame_->on_group_calls();
    GroupCallDialog* d = frame_->group_call_dialog();
    shown(d);
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "group_call_list"}}}));
    // An empty list still has one row, a placeholder saying that there are no calls.
    EXPECT_EQ(d->calls_list()->GetString(0), "(No active group calls)");
    test::check_keyboard_access(d);
    test::check_layout(d);

    deliver(*parse_json(R"({"action": "group_call_list_response", "calls": [
        {"group": "team", "mode": "video", "count": 2, "participants": ["ann", "bo"]},
        {"group": "radio", "mode": "audio", "count": 1, "participants": ["ann"]}]})"));
    ASSERT_EQ(d->calls_list()->GetCount(), 2u);
    EXPECT_EQ(d->calls_list()->GetString(0), "team | video | participants: 2");
    EXPECT_EQ(d->calls_list()->GetString(1), "radio | voice | participants: 1");
    // Setting the selection from code raises no event in wxWidgets, so the handler is called by
    // hand.
    d->calls_list()->SetSelection(1);
    d->on_select_call();
    EXPECT_EQ(d->group_entry()->GetValue(), "radio");
    EXPECT_EQ(d->mode_choice()->GetStringSelection(), "voice");  // "audio" is voice
    d->calls_list()->SetSelection(0);
    d->on_select_call();
    EXPECT_EQ(d->mode_choice()->GetStringSelection(), "video");

    sent.clear();
    d->on_join();
    // With the entry empty, the ping and the leave still go to "team", the call that is selected
    // and was just joined. The ping is addressed to "bo", the participant who is not the user
    // "ann".
    d->group_entry()->ChangeValue("");
    d->on_ping();
    d->on_leave();
    EXPECT_EQ(sent, (std::vector<Json>{
                        {{"action", "group_call_join"}, {"group", "team"}, {"mode", "video"}},
                        {{"action", "group_call_signal"}, {"group", "team"}, {"to", "bo"}, {"signal_type", "test"},
                         {"data", {{"message", "ping"}}}},
                        {{"action", "group_call_leave"}, {"group", "team"}},
                    }));
    d->group_entry()->ChangeValue("radio");
    sent.clear();
    d->on_ping();
    // In "radio" the user is the sole participant, so there is nobody to signal: a log line takes
    // the place of the request.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(d->log().lines().back().ends_with("] No other participant available for test signal."));

    deliver({{"action", "group_call_event"}, {"group", "team"}, {"event", "joined"}, {"by", "bo"}});
    // The event carries no count, which reads as 0. Its arrival also asks for a fresh list, since
    // the one on screen is out of date.
    EXPECT_TRUE(d->log().lines().back().ends_with("] team: bo joined (0 participants)"));
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "group_call_list"}}}));
    // More reports while that request is on its way: one more request, sent
    // when its answer comes.
    for (int i = 0; i < 20; ++i)
        deliver({{"action", "group_call_event"}, {"group", "team"}, {"event", "left"}, {"by", "bo"}});
    EXPECT_EQ(sent_of("group_call_list").size(), 1u);
    deliver({{"action", "group_call_list_response"}, {"calls", Json::array()}});
    // The twenty events left one refresh owing. The answer to the first request releases it, so
    // the total is 2 and not 21.
    EXPECT_EQ(sent_of("group_call_list").size(), 2u);
    sent.clear();
    deliver({{"action", "group_call_result"}, {"ok", false}});
    EXPECT_TRUE(d->log().lines().back().ends_with("] Call action failed: unknown error"));
    deliver({{"action", "group_call_signal"}, {"from", "bo"}, {"group", "team"}, {"signal_type", "test"}});
    EXPECT_TRUE(d->log().lines().back().ends_with("] Signal from bo in team: test"));
    // The list control mirrors the log row by row and keeps its last row selected.
    EXPECT_EQ(d->events_list()->GetCount(), d->log().size());
    EXPECT_EQ(d->events_list()->GetSelection(), static_cast<int>(d->log().size()) - 1);

    // Closing sends no leave; a new window starts empty.
    sent.clear();
    d->Close();
    test::pump_for(50ms);
    EXPECT_EQ(frame_->group_call_dialog(), nullptr);
    EXPECT_TRUE(sent.empty());
    // Arrives while no window is open and is dropped, so the window opened next has an empty log.
    deliver({{"action", "group_call_signal_result"}, {"ok", true}, {"to", "bo"}});
    frame_->on_group_calls();
    ASSERT_NE(frame_->group_call_dialog(), nullptr);
    EXPECT_EQ(frame_->group_call_dialog()->log().size(), 0u);
}

TEST_F(AdminToolsTest, ToolWindowsWriteOnTheNewConnectionAfterAReconnection) {
    open();
    frame_->on_admin();
    frame_->on_manage_bot_rules();
    frame_->on_manage_group_policy();
    frame_->on_group_calls();
    std::vector<Json> renewed;
    // Replaces the way of writing while the four windows are already open. They have to pick up
    // the new one without being reopened.
    frame_->set_socket([&](const Json& m) {
        renewed.push_back(m);
        return true;
    });
    // Drops the requests the windows made on the old connection as they opened, so that anything
    // found in `sent` later was written to the wrong one.
    sent.clear();
    frame_->get_admin_dialog()->input()->ChangeValue("who");
    frame_->get_admin_dialog()->on_send();
    frame_->bot_rules_dialog()->on_load();
    frame_->group_policy_dialog()->on_load();
    frame_->group_call_dialog()->on_refresh();
    EXPECT_TRUE(sent.empty());
    std::vector<std::string> actions;
    for (const Json& m : renewed) actions.push_back(m["action"]);
    // One line from each window, in the order of the calls above.
    EXPECT_EQ(actions, (std::vector<std::string>{"admin_cmd", "get_bot_rules", "get_group_policy", "group_call_list"}));
}

}  // namespace
}  // namespace pellix
