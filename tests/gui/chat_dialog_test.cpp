// Chat windows as real windows, reached through the main window the way the
// session reader reaches them: routing of messages, typing notices and
// failures, the keyboard, add-contact-first, edit/remove/undo and history
// files.
#include "support/gui_helpers.h"
#include "ui/chat/chat_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pellix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One call of the notify hook as the fixture recorded it. Calls are kept in order, so tests read
// the newest with back().
struct Notice {
    std::string title, text;
    int seconds;
};

// The main window runs with hooks that only record into the vectors below, so a test delivers a
// server message and then reads what the window sent, played, notified or spoke. A test must call
// open() before any other helper, since they use frame_ without checking it.
class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Clearing it first drops what an earlier process with the same id may have left.
        chats_dir_ = fs::temp_directory_path() / ("pellix-chats-" + std::to_string(::getpid()));
        fs::remove_all(chats_dir_);
    }
    // Builds the window over settings_ and signs it in far enough to test: the contacts arrive as
    // a contact_list message, as from the server, each online and not blocked. Pass other names to
    // get more contacts than bob.
    MainFrame* open(Json settings = Json::object(), std::initializer_list<const char*> contacts = {"bob"}) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        // The message is recorded before the result is given, so sent also holds a message whose
        // write was reported as failed.
        hooks.send = [this](const Json& m) {
            sent.push_back(m);
            return connected;
        };
        hooks.play_sound = [this](const std::string& s) { sounds.push_back(s); };
        hooks.notify = [this](const std::string& t, const std::string& x, int s) { notices.push_back({t, x, s}); };
        hooks.speak = [this](const std::string& s) { spoken.push_back(s); };
        hooks.save_settings = [this] { ++saves; };
        hooks.chats_dir = chats_dir_;
        // The window works from settings_ itself, not from a snapshot: tests change settings_
        // after open() and expect the next event to follow the new value.
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        frame_->Show();
        test::pump_until([&] { return frame_->IsShownOnScreen(); });
        Json list = Json::array();
        for (const char* u : contacts) list.push_back({{"user", u}, {"online", true}, {"blocked", 0}});
        frame_->on_session_message({"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", list}}});
        return frame_;
    }
    // Calls the window directly on the test's own thread, so whatever it does at once can be
    // checked on the next line; only timers, queued boxes and real key presses need pumping. The
    // message must hold a string under "action".
    void deliver(const Json& m) { frame_->on_session_message({m["action"].get<std::string>(), SessionTarget::MainWindow, m}); }
    // The fixed default time makes whole history lines predictable: 15:04:05 is shown as "3:04
    // PM", without the seconds.
    void receive(const std::string& from, const std::string& text, Json time = "2026-03-01T15:04:05") {
        deliver({{"action", "msg"}, {"from", from}, {"msg", text}, {"time", time}});
    }
    // Shows the chat and keeps the pointer (and so the keyboard) over it.
    ChatDialog* show_chat(const std::string& contact) {
        // With no window yet, a "hello" is delivered first so that there is a conversation to
        // open. Such a chat starts with one line, and that message goes through the announcement
        // hooks too.
        ChatDialog* chat = frame_->get_chat(contact);
        if (!chat) {
            receive(contact, "hello");
            chat = frame_->open_chat(contact);
        }
        chat->Show();
        test::pump_until([&] { return chat->IsShownOnScreen(); });
        // Simulated keys go to whatever has the keyboard, not to a named window, so the pointer is
        // put 60 pixels inside this one before the input takes the focus.
        wxUIActionSimulator().MouseMove(chat->GetScreenRect().GetTopLeft() + wxPoint(60, 60));
        chat->input_ctrl()->SetFocus();
        // Focus changes come through the event loop; without this wait the first simulated keys
        // could go elsewhere.
        test::pump_for(200ms);
        return chat;
    }
    // Filters sent by action and keeps the order, so counts and indexes in one test are not
    // disturbed by other traffic such as typing notices.
    std::vector<Json> sent_with(const std::string& action) const {
        std::vector<Json> out;
        for (const auto& m : sent)
            if (m.value("action", "") == action) out.push_back(m);
        return out;
    }
    // The rows as the list box shows them, not as the conversation stores them, in UTF-8 so that
    // they compare with byte strings.
    std::vector<std::string> lines(ChatDialog* chat) const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < chat->history_list()->GetCount(); ++i)
            out.push_back(chat->history_list()->GetString(i).utf8_string());
        return out;
    }
    // Until every box raised by server lines has been shown and closed.
    bool settle_boxes() {
        // Both conditions are needed: between two boxes nothing is showing while the next still
        // waits in the queue.
        return test::pump_until(
            [&] { return !frame_->notices().showing() && frame_->notices().queue().waiting() == 0; });
    }
    void TearDown() override {
        // frame_ stays null in a test that never called open().
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            // Destroy() on a top-level window only schedules the deletion, so the loop must run
            // for it to happen. The hooks point into this fixture, so the window has to be gone
            // before the fixture's members are.
            test::pump_for(50ms);
        }
        fs::remove_all(chats_dir_);
    }

    std::vector<Json> sent;
    // What the send hook reports back to the window as the outcome of a write.
    bool connected = true;
    std::vector<std::string> sounds, spoken;
    std::vector<Notice> notices;
    int saves = 0;
    UserSettings settings_;
    // A plain pointer because wxWidgets deletes the window after Destroy(); deleting it here as
    // well would free it twice.
    MainFrame* frame_ = nullptr;
    fs::path chats_dir_;
};

TEST_F(ChatWindowTest, IncomingMessagesWaitForTheirWindowAndCountUnread) {
    open();
    receive("bob", "hi there");
    EXPECT_EQ(frame_->get_chat("bob"), nullptr) << "no window until the chat is opened";
    ASSERT_NE(frame_->conversation("bob"), nullptr);
    EXPECT_EQ(frame_->conversation("bob")->rows().size(), 1u);
    // Reads the list afresh at each call, so it shows the count as it is now. Row 0 is bob, the
    // only contact; carol, added below, is a stranger and does not change that.
    auto row = [&] { return frame_->contacts().view().rows.at(0); };
    EXPECT_TRUE(row().ends_with("  |  bob has 1 new message")) << row();
    receive("bob", "again");
    EXPECT_TRUE(row().ends_with("  |  bob has 2 new messages")) << row();
    // Both alert settings are off by default: silence.
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(notices.empty());

    // A stranger's window offers to add them.
    receive("carol", "who am I");
    ChatDialog* carol = frame_->open_chat("carol");
    EXPECT_TRUE(carol->add_button()->IsShown());
    EXPECT_FALSE(carol->is_contact());
    EXPECT_EQ(lines(carol).size(), 1u);

    // A typing notice never makes a window.
    deliver({{"action", "typing"}, {"from", "dave"}, {"typing", true}});
    EXPECT_EQ(frame_->get_chat("dave"), nullptr);

    // Opening the chat makes its window with the lines so far and clears
    // the count.
    wxCommandEvent none;
    // The blank event names nobody; the window picks the contact itself, and bob is the only one
    // in the list.
    frame_->on_contact_activated(none);
    ChatDialog* bob = frame_->get_chat("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsShown());
    EXPECT_FALSE(bob->add_button()->IsShown());
    EXPECT_EQ(lines(bob), (std::vector<std::string>{"[Sunday, March 1st, 2026 at 3:04 PM] bob: hi there",
                                                    "[Sunday, March 1st, 2026 at 3:04 PM] bob: again"}));
    EXPECT_FALSE(row().ends_with("new messages")) << row();
}

// Only the two older settings are given, no "announcements" map: the first alone accounts for the
// sound and the notice, the second for the speech. The notice says just that there is a message,
// while the speech reads its text.
TEST_F(ChatWindowTest, AlertsAndReadingAloudFollowTheSettings) {
    open({{"incoming_alert_on_message", true}, {"read_messages_aloud", true}});
    receive("bob", "ping");
    EXPECT_EQ(sounds, std::vector<std::string>{"receive.wav"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "New message");
    EXPECT_EQ(notices[0].text, "bob has a new message.");
    EXPECT_EQ(notices[0].seconds, 5);
    EXPECT_EQ(spoken, std::vector<std::string>{"bob says ping"});

    deliver({{"action", "server_alert"}, {"message", "Restart at noon"}});
    EXPECT_EQ(sounds.back(), "receive.wav");
    EXPECT_EQ(notices.back().title, "Server Alert");
    EXPECT_EQ(notices.back().text, "Restart at noon");
    EXPECT_EQ(notices.back().seconds, 8);
}

// The Announcements switches decide for each window's event: each switch on
// and off, with the others at their defaults.
TEST_F(ChatWindowTest, AnnouncementSwitchesDecideEachEvent) {
    // A switch left out of the map keeps its default, and the checks below rely on that:
    // server_alert has no "sound" and still plays, message_unfocused has no "notify" and stays
    // quiet, contact_online has no "speak" and is not read.
    open({{"announcements",
           {{"message_unfocused", {{"sound", false}, {"speak", true}}},
            {"server_alert", {{"notify", false}, {"speak", true}}},
            {"contact_offline", {{"sound", false}, {"notify", false}, {"speak", true}}},
            {"contact_online", {{"sound", true}}}}}});
    // bob has no open window here, so his message counts as the unfocused kind.
    receive("bob", "ping");
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(spoken, std::vector<std::string>{"bob says ping"});

    deliver({{"action", "server_alert"}, {"message", "Restart at noon"}});
    EXPECT_EQ(sounds, std::vector<std::string>{"receive.wav"});
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(spoken.back(), "Server alert: Restart at noon");

    deliver({{"action", "contact_status"}, {"user", "bob"}, {"online", false}});
    // Still the one sound from the server alert; going offline added none.
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(spoken.back(), "bob is offline");
    deliver({{"action", "contact_status"}, {"user", "bob"}, {"online", true}});
    EXPECT_EQ(sounds.back(), "contact_online.wav");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Contact online");
    EXPECT_EQ(spoken.back(), "bob is offline");  // not spoken by default

    // Typing: speech off for "started" only.
    settings_.set("announcements", Json{{"typing_started", {{"speak", false}}}});
    ChatDialog* chat = show_chat("bob");
    // bob had no window, so show_chat delivered a "hello" first. Clearing drops anything spoken up
    // to here and leaves only the typing events to check.
    spoken.clear();
    deliver({{"action", "typing"}, {"from", "bob"}, {"typing", true}});
    // The switch silences the speech only; the label in the chat window still changes.
    EXPECT_EQ(chat->typing_label()->GetLabel(), "bob is typing...");
    deliver({{"action", "typing"}, {"from", "bob"}, {"typing", false}});
    EXPECT_EQ(spoken, std::vector<std::string>{"bob stopped typing"});

    // A name's ampersand is text on the label, not a mnemonic.
    ChatDialog* rd = show_chat("R&D");
    deliver({{"action", "typing"}, {"from", "R&D"}, {"typing", true}});
    // GetLabelText() gives the text as the user sees it, with mnemonic marks removed. An ampersand
    // that was not escaped would be missing from it.
    EXPECT_EQ(rd->typing_label()->GetLabelText(), "R&D is typing...");
}

// A burst of messages is read as its first few and one summary.
TEST_F(ChatWindowTest, MessageBurstIsSummedUp) {
    open({{"read_messages_aloud", true}}, {"bob", "cy", "dee"});
    // Seven messages from three people. The first three are spoken at once, before the loop runs;
    // the other four (bob, cy, dee, bob) are held, which gives "4 new messages from 3 people".
    for (const char* who : {"bob", "cy", "dee", "bob", "cy", "dee", "bob"}) receive(who, "hi");
    EXPECT_EQ(spoken, (std::vector<std::string>{"bob says hi", "cy says hi", "dee says hi"}));
    // The summary comes later from the event loop, so it needs pumping, unlike the first three.
    ASSERT_TRUE(test::pump_until([&] { return spoken.size() == 4; }, 3s));
    EXPECT_EQ(spoken.back(), "4 new messages from 3 people");
    // After this quiet spell the burst is over and the next message is read on its own again.
    test::pump_for(1500ms);
    receive("bob", "later");
    EXPECT_EQ(spoken.back(), "bob says later");
}

// Where a failure goes depends on what exists for that name: a window, even a hidden one, takes it
// as a line; a conversation without a window takes it as a row; with neither, a message box is
// raised.
TEST_F(ChatWindowTest, FailedMessagesGoToTheWindowOrABox) {
    open();
    receive("bob", "hi");
    frame_->open_chat("bob")->Hide();
    deliver({{"action", "msg_failed"}, {"to", "bob"}, {"reason", "bob is offline"}});
    auto shown = lines(frame_->get_chat("bob"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].ends_with("] Error: bob is offline")) << shown[1];
    // A conversation still waiting for its window takes the line too.
    receive("carl", "hi");
    deliver({{"action", "msg_failed"}, {"to", "carl"}, {"reason", "carl is offline"}});
    EXPECT_TRUE(frame_->conversation("carl")->rows().back().error);
    // There is no conversation with zoe, so the failure must raise a box. The box comes through
    // the notice queue, so settle_boxes() has to run inside the macro, which answers the box with
    // OK and fails the test if none appeared.
    wxTEST_DIALOG({
        deliver({{"action", "msg_failed"}, {"to", "zoe"}, {"reason", "No such user"}});
        settle_boxes();
    }, wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Message Failed"));
}

TEST_F(ChatWindowTest, EnterSendsOnceAndTheModifiersDoTheirOwnThing) {
    open();
    ChatDialog* chat = show_chat("bob");
    wxUIActionSimulator sim;
    sim.Text("abc");
    // Simulated keys arrive through the event loop. Going on before "abc" is in the control would
    // let the checks run ahead of the typing.
    ASSERT_TRUE(test::pump_until([&] { return chat->input_ctrl()->GetValue() == "abc"; }, 3s));
    sim.Char(WXK_RETURN, wxMOD_SHIFT);
    sim.Text("d");
    test::pump_until([&] { return chat->input_ctrl()->GetValue() == "abc\nd"; }, 3s);
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "abc\nd");

    sim.Char(WXK_RETURN);
    ASSERT_TRUE(test::pump_until([&] { return !sent_with("msg").empty(); }, 3s));
    // Time for a second message to turn up, if one key press were handled twice.
    test::pump_for(200ms);
    auto msgs = sent_with("msg");
    ASSERT_EQ(msgs.size(), 1u);  // one press, one message
    std::string wire = dump_json(msgs[0]);
    // Compares the written text itself, so key order and spacing count too. In the raw string \n
    // is a backslash and an n, the JSON form of the line break. The check stops where the current
    // time begins.
    EXPECT_TRUE(wire.starts_with(R"({"action": "msg", "to": "bob", "from": "ann", "msg": "abc\nd", "time": ")"))
        << wire;
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "");
    EXPECT_EQ(sounds.back(), "send.wav");
    EXPECT_TRUE(lines(chat).back().ends_with("] ann: abc\nd"));
    // Typing was announced once and withdrawn on send.
    auto typing = sent_with("typing");
    // Several keys were typed but only the first announced typing; sending added the withdrawal.
    ASSERT_EQ(typing.size(), 2u);
    EXPECT_EQ(typing[0], Json({{"action", "typing"}, {"to", "bob"}, {"typing", true}}));
    EXPECT_EQ(typing[1], Json({{"action", "typing"}, {"to", "bob"}, {"typing", false}}));

    sim.Char(WXK_RETURN, wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(test::pump_until([&] { return !sent_with("voice_call_request").empty(); }, 3s));
    EXPECT_EQ(sent_with("voice_call_request")[0], Json({{"action", "voice_call_request"}, {"to", "bob"}}));
    EXPECT_EQ(notices.back().title, "Calling");
    EXPECT_EQ(notices.back().text, "Placing call to bob...");

    // "none": Enter alone does nothing, Shift+Enter still breaks the line.
    settings_.set("enter_key_action", "none");
    sim.Text("x");
    sim.Char(WXK_RETURN);
    sim.Char(WXK_RETURN, wxMOD_SHIFT);
    test::pump_until([&] { return chat->input_ctrl()->GetValue() == "x\n"; }, 3s);
    // One line break proves both halves: had plain Enter broken the line the text would be
    // "x\n\n", and had it sent, the "x" would be gone and a second message counted below.
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "x\n");
    EXPECT_EQ(sent_with("msg").size(), 1u);
}

TEST_F(ChatWindowTest, TypingNoticesSentAndShown) {
    open();
    ChatDialog* chat = show_chat("bob");
    wxUIActionSimulator sim;
    sim.Text("hey");
    ASSERT_TRUE(test::pump_until([&] { return chat->input_ctrl()->GetValue() == "hey"; }, 3s));
    // Three keys, one notice: it is sent when typing starts, not for each key.
    EXPECT_EQ(sent_with("typing").size(), 1u);
    // A pause of 1.5 s withdraws the notice; typing again announces it again.
    ASSERT_TRUE(test::pump_until([&] { return sent_with("typing").size() == 2; }, 4s));
    EXPECT_EQ(sent_with("typing")[1]["typing"], false);
    sim.Text("!");
    ASSERT_TRUE(test::pump_until([&] { return sent_with("typing").size() == 3; }, 3s));
    EXPECT_EQ(sent_with("typing")[2]["typing"], true);
    // SetValue() raises a text event as typing does, which ChangeValue() would not, so the window
    // sees the input emptied. No pumping is needed before the check.
    chat->input_ctrl()->SetValue("");  // emptied: false at once
    ASSERT_EQ(sent_with("typing").size(), 4u);
    EXPECT_EQ(sent_with("typing")[3]["typing"], false);

    deliver({{"action", "typing"}, {"from", "bob"}, {"typing", true}});
    EXPECT_EQ(chat->typing_label()->GetLabel(), "bob is typing...");
    EXPECT_EQ(spoken.back(), "bob started typing");
    deliver({{"action", "typing"}, {"from", "bob"}, {"typing", false}});
    EXPECT_EQ(chat->typing_label()->GetLabel(), "");
    EXPECT_EQ(spoken.back(), "bob stopped typing");

    // Indicators off: nothing is written, received notices only clear.
    settings_.set("typing_indicators", false);
    sim.Text("more");
    test::pump_until([&] { return chat->input_ctrl()->GetValue() == "more"; }, 3s);
    // Still the four from before: true, false, true, false.
    EXPECT_EQ(sent_with("typing").size(), 4u);
    deliver({{"action", "typing"}, {"from", "bob"}, {"typing", true}});
    EXPECT_EQ(chat->typing_label()->GetLabel(), "");
}

// The first Escape only puts a hint on the typing label; a second one hides the window. Ctrl+W
// hides it without asking.
TEST_F(ChatWindowTest, EscapeTwiceClosesAndCtrlWAtOnce) {
    open();
    ChatDialog* chat = show_chat("bob");
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    test::pump_for(100ms);
    EXPECT_TRUE(chat->IsShown());
    EXPECT_EQ(chat->typing_label()->GetLabel(), "Press Escape again to dismiss this chat window.");
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(test::pump_until([&] { return !chat->IsShown(); }, 3s));
    // The same window object is kept, so opening the chat again brings back its lines.
    EXPECT_EQ(frame_->get_chat("bob"), chat);  // hidden, not destroyed

    show_chat("bob");
    sim.Char('w', wxMOD_CONTROL);
    EXPECT_TRUE(test::pump_until([&] { return !chat->IsShown(); }, 3s));
}

TEST_F(ChatWindowTest, AddContactFirstSendsTheHeldMessageOnce) {
    open();
    ChatDialog* chat = show_chat("carol");
    ASSERT_FALSE(chat->is_contact());
    // ChangeValue() raises no text event, so filling the input this way does not count as typing.
    chat->input_ctrl()->ChangeValue("  hello carol \n");
    // Answering No leaves everything as it was: nothing is sent and the input keeps its text,
    // spaces and line break included.
    wxTEST_DIALOG(chat->on_send(), wxExpectModal<wxMessageDialog>(wxNO).Describe("Add Contact First"));
    EXPECT_TRUE(sent_with("add_contact").empty());
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "  hello carol \n");

    // Answering Yes sends only the add request. The message is held until the server confirms the
    // contact.
    wxTEST_DIALOG(chat->on_send(), wxExpectModal<wxMessageDialog>(wxYES).Describe("Add Contact First"));
    EXPECT_EQ(sent_with("add_contact"), std::vector<Json>{Json({{"action", "add_contact"}, {"to", "carol"}})});
    EXPECT_EQ(chat->add_button()->GetLabel(), "Adding...");
    EXPECT_FALSE(chat->add_button()->IsEnabled());
    EXPECT_TRUE(sent_with("msg").empty());

    // The confirmation releases the held message, trimmed at both ends: "  hello carol \n" goes
    // out as "hello carol".
    deliver({{"action", "add_contact_success"}, {"contact", {{"user", "carol"}, {"online", true}, {"blocked", 0}}}});
    auto msgs = sent_with("msg");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["msg"], "hello carol");
    EXPECT_FALSE(chat->add_button()->IsShown());
    EXPECT_TRUE(chat->is_contact());
    // The held message was used up by the first confirmation, so a repeated one sends nothing
    // more.
    deliver({{"action", "add_contact_success"}, {"contact", {{"user", "carol"}, {"online", true}, {"blocked", 0}}}});
    EXPECT_EQ(sent_with("msg").size(), 1u);
}

TEST_F(ChatWindowTest, RefusedAddRestoresTheButtonAndDropsTheHeldMessage) {
    open();
    ChatDialog* chat = show_chat("carol");
    chat->input_ctrl()->ChangeValue("hi");
    wxTEST_DIALOG(chat->on_send(), wxExpectModal<wxMessageDialog>(wxYES).Describe("Add Contact First"));
    // The refusal carries a reason but no name; it still reaches carol's chat, which has an add
    // request pending. It also raises a box, closed here with OK.
    wxTEST_DIALOG({
        deliver({{"action", "add_contact_failed"}, {"reason", "carol does not accept contacts"}});
        settle_boxes();
    }, wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Add Contact Failed"));
    EXPECT_EQ(chat->add_button()->GetLabel(), "&Add to Contacts");
    EXPECT_TRUE(chat->add_button()->IsEnabled());
    EXPECT_TRUE(lines(chat).back().ends_with("] Error: carol does not accept contacts"));
    // The user's text is still in the input, so dropping the held message loses nothing.
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "hi");
    // A later success sends nothing that was held before.
    deliver({{"action", "add_contact_success"}, {"contact", {{"user", "carol"}, {"online", true}, {"blocked", 0}}}});
    EXPECT_TRUE(sent_with("msg").empty());
}

TEST_F(ChatWindowTest, RemoveAndUndoKeepTheListInStep) {
    open();
    for (const char* text : {"one", "two", "three"}) receive("bob", text);
    ChatDialog* chat = frame_->open_chat("bob");
    chat->history_list()->SetSelection(1);
    // SetSelection() raises no event, so the test makes the selection event a click would cause
    // and runs it through the list's handlers; otherwise the window would not hear of the choice.
    wxCommandEvent select(wxEVT_LISTBOX, chat->history_list()->GetId());
    select.SetInt(1);
    select.SetEventObject(chat->history_list());
    chat->history_list()->GetEventHandler()->ProcessEvent(select);
    chat->remove_selected_message();
    EXPECT_EQ(lines(chat).size(), 2u);
    // Removing row 1 of one, two, three leaves one, three, and the selection moves up to row 0.
    EXPECT_EQ(chat->history_list()->GetSelection(), 0);
    receive("bob", "four");
    // The list is now one, three, four. Undo puts "two" back at its old place, row 1, rather than
    // at the end, and selects it, even though a message came in between.
    chat->undo_delete();
    auto now = lines(chat);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_TRUE(now[1].ends_with("bob: two"));
    EXPECT_EQ(chat->history_list()->GetSelection(), 1);
    // Received lines are never editable.
    chat->edit_selected_message();
    // The selected line is bob's, so asking to edit it leaves the input empty.
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "");
}

TEST_F(ChatWindowTest, HistoryFilesAndTheToggle) {
    open({{"save_chat_history_default", true}});
    receive("bob", "logged line");
    deliver({{"action", "add_contact_success"},
             {"contact", {{"user", "bob"}, {"online", true}, {"blocked", 0}, {"bot_auth_token", "SECRET-TOKEN"}}}});
    // A sender's name becomes a folder name, so this one contains path separators and parent
    // steps.
    receive("../../escape", "outside?");

    // Joins the text of all files under a folder, so the checks do not depend on how the history
    // files are named or divided.
    auto read_all = [&](const fs::path& dir) {
        std::string all;
        for (const auto& f : fs::recursive_directory_iterator(dir)) {
            if (!f.is_regular_file()) continue;
            std::ifstream in(f.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    };
    std::string bob_text = read_all(chats_dir_ / "bob");
    EXPECT_NE(bob_text.find("] bob: logged line\n"), std::string::npos) << bob_text;
    EXPECT_EQ(bob_text.find("SECRET-TOKEN"), std::string::npos);  // shown, never written
    // The token is in the conversation on screen, so its absence from the file is not just a row
    // that was never made.
    EXPECT_NE(frame_->conversation("bob")->rows().back().text.find("SECRET-TOKEN"), std::string::npos);
    // The odd name stays one folder inside the chats folder.
    for (const auto& entry : fs::directory_iterator(chats_dir_)) EXPECT_TRUE(entry.is_directory());
    // Where the name would lead if it were used as a path: two levels up from the chats folder.
    EXPECT_FALSE(fs::exists(chats_dir_.parent_path().parent_path() / "escape"));

    // Switching bob off: saved, told, and his window stops writing.
    frame_->on_toggle_selected_chat_logging();
    // The toggle acts on the contact selected in the main list, and one switch saves the settings
    // once.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(notices.back().title, "Chat history");
    EXPECT_EQ(notices.back().text, "Chat history disabled for bob.");
    EXPECT_FALSE(frame_->conversation("bob")->logging_enabled());
    receive("bob", "not logged");
    EXPECT_EQ(read_all(chats_dir_ / "bob").find("not logged"), std::string::npos);
}

TEST_F(ChatWindowTest, ANewConnectionReachesOpenChats) {
    open();
    ChatDialog* chat = show_chat("bob");
    std::vector<Json> second;
    // Replaces the send function given at the start. The chat window was opened before this and
    // must use the new one too.
    frame_->set_socket([&](const Json& m) {
        second.push_back(m);
        return true;
    });
    size_t before = sent.size();
    chat->input_ctrl()->ChangeValue("after reconnecting");
    chat->on_send();
    // Nothing more went through the first connection's hook.
    EXPECT_EQ(sent.size(), before);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back()["msg"], "after reconnecting");

    // A write that fails leaves everything as it was.
    frame_->set_socket([](const Json&) { return false; });
    // A message gets its line and clears the input only when the write succeeds. With false
    // returned, the line count stays the same and "lost" is still there to send again.
    size_t shown = lines(chat).size();
    chat->input_ctrl()->ChangeValue("lost");
    chat->on_send();
    EXPECT_EQ(lines(chat).size(), shown);
    EXPECT_EQ(chat->input_ctrl()->GetValue(), "lost");
}

// A very long message (or one with a NUL in it) shows a bounded, visible
// row; the whole text stays in the history, the history file and what is
// read aloud.
TEST_F(ChatWindowTest, LongMessagesShowABoundedRowAndKeepTheirStart) {
    open({{"save_chat_history_default", true}, {"read_messages_aloud", true}});
    // Two megabytes between a recognisable start and end, so a cut at either side shows.
    const std::string huge = "start " + std::string(2 * 1024 * 1024, 'x') + " end";
    receive("bob", huge);
    // The length is given because a plain C string would end at the NUL: 6 letters, the NUL and 5
    // letters make 12.
    receive("bob", std::string("before\0after", 12));
    ChatDialog* bob = frame_->open_chat("bob");
    auto shown = lines(bob);
    ASSERT_EQ(shown.size(), 2u);
    // The extra 100 bytes leave room for the time and name before the text and the ellipsis after
    // it.
    EXPECT_LT(shown[0].size(), kShownMessageLimit + 100);
    EXPECT_TRUE(shown[0].ends_with("xxx\xE2\x80\xA6")) << shown[0].substr(shown[0].size() - 20);
    // The NUL is shown as the visible symbol for it (U+2400). The literal is split because the "a"
    // of "after" would otherwise be read as part of the hex escape.
    EXPECT_TRUE(shown[1].ends_with("bob: before\xE2\x90\x80" "after")) << shown[1];
    // The conversation keeps the start of it and says so; the history file
    // has it whole.
    const std::string& kept = bob->history().rows()[0].text;
    // The margin covers the closing note about what was not kept, which is added after the cut.
    EXPECT_LT(kept.size(), kKeptMessageBytes + 200);
    EXPECT_TRUE(kept.starts_with("start xxx"));
    EXPECT_TRUE(kept.ends_with(" KB not kept; the whole message is in the chat history file]")) << kept.substr(kept.size() - 80);
    ASSERT_FALSE(spoken.empty());
    // Speech gets the message as it was received, before either limit applies.
    EXPECT_EQ(spoken[0], "bob says " + huge);

    std::string file;
    for (const auto& f : fs::recursive_directory_iterator(chats_dir_ / "bob")) {
        if (!f.is_regular_file()) continue;
        // Binary mode and a raw character iterator bring the bytes in unchanged, whitespace and
        // any NUL included, which both checks below need.
        std::ifstream in(f.path(), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(file.find(huge), std::string::npos);
    // The history file holds no raw NUL, although the second message contained one.
    EXPECT_EQ(file.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace pellix
