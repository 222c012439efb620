// The main window as a real window: button states, capability rules and the
// keyboard paths that must work with buttons hidden.
#include "support/gui_helpers.h"
#include "system_tray.h"
#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "ui/chat/chat_dialog.h"
#include "ui/chat/incoming_message_model.h"
#include "ui/main/invite_user_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

using test::button_starting;

// Builds a main window whose lines go into a vector and whose exit requests are counted instead of
// ending the program. Session messages are handed to the frame directly or posted from a thread.
class MainFrameTest : public ::testing::Test {
protected:
    MainFrame* open(Json settings = Json::object()) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        hooks.send = [this](const Json& m) {
            sent.push_back(m);
            // A test can clear this flag to make each write fail. The line is recorded even then,
            // so `sent` alone does not show that a line got through.
            return connected;
        };
        hooks.exit = [this] { ++exits; };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
        return frame_;
    }
    // Replaces the contact list with users who are online and not blocked. An empty list is
    // allowed and brings up the prompt to add a contact.
    void load(std::initializer_list<const char*> users) {
        Json contacts = Json::array();
        for (const char* u : users) contacts.push_back({{"user", u}, {"online", true}, {"blocked", 0}});
        SessionMessage m{"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", contacts}}};
        frame_->on_session_message(m);
    }
    // Until every box raised by server lines has been shown and closed.
    bool settle_boxes(std::chrono::milliseconds limit = 5000ms) {
        // Both parts are needed: a box may be open with nothing queued, or the next one may be
        // queued but not yet shown. The result is false if the time limit passes first.
        return test::pump_until(
            [&] { return !frame_->notices().showing() && frame_->notices().queue().waiting() == 0; }, limit);
    }
    void TearDown() override {
        if (frame_) {
            // The frame is deleted later from the event loop, not inside Destroy(), so events are
            // pumped while the members its hooks use are still there.
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }
    std::vector<Json> sent;
    bool connected = true;
    int exits = 0;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

TEST_F(MainFrameTest, PlaceholderDisablesContactButtonsAndSelectionRelabels) {
    open();
    // An empty list asks once whether to add a contact.
    wxTEST_DIALOG({
        load({});
        test::pump_for(std::chrono::milliseconds(200));
    }, wxExpectModal<wxMessageDialog>(wxNO).Describe("No Contacts"));
    // The pointer is kept for the checks after the list changes: the same button is relabelled,
    // not replaced by another one.
    auto* start = button_starting(frame_, "&Start Chat");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetLabel(), "&Start Chat");
    EXPECT_FALSE(start->IsEnabled());
    EXPECT_FALSE(button_starting(frame_, "&Block")->IsEnabled());
    load({"bob"});
    // No row was clicked. Loading a list selects its first contact, and the buttons take that
    // name.
    EXPECT_EQ(start->GetLabel(), "&Start Chat with bob");
    EXPECT_TRUE(start->IsEnabled());
    EXPECT_EQ(button_starting(frame_, "&Block")->GetLabel(), "&Block bob");
}

// In the status order a contact going offline or coming back is taken out of
// the list box and put in again alone; the list box keeps the view's rows and
// the selection stays on its contact, also when that contact moves.
TEST_F(MainFrameTest, StatusOrderMovesOneRowAndKeepsTheSelection) {
    open();
    load({"amy", "bob", "cat", "dan", "eve"});
    auto* list = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
    // The item is looked up by its texts and triggered by its id, so no menu has to be opened on
    // screen.
    const int by_status = frame_->GetMenuBar()->FindMenuItem("View", "Sort: Status (Online first)");
    ASSERT_NE(by_status, wxNOT_FOUND);
    wxCommandEvent sort(wxEVT_MENU, by_status);
    frame_->ProcessWindowEvent(sort);
    // With everyone online the status order is alphabetical, so row 2 is cat. The event is made by
    // hand because SetSelection() sends none.
    list->SetSelection(2);
    wxCommandEvent picked(wxEVT_LISTBOX, list->GetId());
    picked.SetEventObject(list);
    picked.SetInt(2);
    list->ProcessWindowEvent(picked);
    ASSERT_EQ(frame_->contacts()._selected_contact_name(), "cat");

    auto status = [&](const char* user, bool online) {
        frame_->on_session_message(
            {"contact_status", SessionTarget::MainWindow, {{"action", "contact_status"}, {"user", user}, {"online", online}}});
        test::pump_for(20ms);
    };
    // Compares three things that must agree after each move: the rows in the list box, the rows
    // the view holds, and the expected order of users. A row that stands for no user appears as an
    // empty string in that order.
    auto check = [&](const char* selected, std::vector<std::string> order) {
        const ContactListView& view = frame_->contacts().view();
        std::vector<std::string> shown, users;
        for (unsigned i = 0; i < list->GetCount(); ++i) shown.push_back(list->GetString(i).utf8_string());
        for (const auto& user : view.display_map) users.push_back(user.value_or(""));
        EXPECT_EQ(shown, view.rows);
        EXPECT_EQ(users, order);
        EXPECT_EQ(list->GetSelection(), view.selection);
        EXPECT_EQ(frame_->contacts()._selected_contact_name(), selected);
        EXPECT_EQ(button_starting(frame_, "&Start Chat")->GetLabel(), wxString("&Start Chat with ") + selected);
    };
    // Offline contacts go below the online ones, so amy moves from row 0 to row 4. cat slides from
    // row 2 to row 1, and the selection index has to follow.
    status("amy", false);  // moves past the selected row
    check("cat", {"bob", "cat", "dan", "eve", "amy"});
    // Within the offline group names are sorted too, so cat lands after amy, at row 4. Taking out
    // the selected row must not lose the selection.
    status("cat", false);  // the selected contact moves itself
    check("cat", {"bob", "dan", "eve", "amy", "cat"});
    // Two moves before one check: amy returns to row 0, then eve drops into the offline group
    // behind cat. That leaves cat at row 3.
    status("amy", true);
    status("eve", false);
    check("cat", {"amy", "bob", "dan", "cat", "eve"});
}

TEST_F(MainFrameTest, ContactActionsNeedAWrittenLineAndAnEmptyListPrompts) {
    open();
    load({"bob"});
    connected = false;  // the session connection is gone
    wxCommandEvent none;
    // The handlers act on the selected contact and need nothing from the event, so an empty one
    // will do. bob was selected when the list was loaded.
    frame_->on_delete(none);
    frame_->on_block_toggle(none);
    // Nothing changed: bob is still listed and still not blocked.
    EXPECT_EQ(frame_->contacts().view().display_map, (std::vector<std::optional<std::string>>{"bob"}));
    EXPECT_EQ(frame_->contacts().contact_states().at("bob"), 0);
    EXPECT_EQ(frame_->contacts().button_states().block, "&Block bob");
    connected = true;
    // The same call now goes through, and the local state changes with it: 0 becomes 1. The failed
    // attempt above must leave no trace, or this toggle would go the wrong way.
    frame_->on_block_toggle(none);
    EXPECT_EQ(frame_->contacts().contact_states().at("bob"), 1);
    // Removes the last contact, which leaves the empty list that the next check needs.
    frame_->on_delete(none);
    // Start Chat with no contacts at all offers to add one.
    wxTEST_DIALOG(frame_->on_start_chat(none), wxExpectModal<wxMessageDialog>(wxNO).Describe("No Contacts"));
}

TEST_F(MainFrameTest, CapabilityRulesOnTheMenus) {
    open();
    wxMenuBar* bar = frame_->GetMenuBar();
    // Matches on the start of the label because a reason in brackets may be added behind it. The
    // label text is compared without mnemonic marks, so "Group Calls" fits in either state.
    auto item = [&](const wxString& prefix) -> wxMenuItem* {
        wxMenu* file = bar->GetMenu(0);
        for (wxMenuItem* i : file->GetMenuItems())
            if (i->GetItemLabelText().StartsWith(prefix)) return i;
        return nullptr;
    };
    // Compatibility mode until the server reports capabilities.
    EXPECT_EQ(item("Group Calls")->GetItemLabelText(), "Group Calls (Hidden by server compatibility mode)");
    EXPECT_FALSE(item("Group Calls")->IsEnabled());
    // The mode does not disable the whole menu: this entry stays usable while the two beside it
    // are off.
    EXPECT_TRUE(item("Server Manager")->IsEnabled());
    EXPECT_FALSE(item("Manage Bot Rules")->IsEnabled());
    // ui_visible and can_use are told apart: the item gets the policy note in its label but stays
    // enabled, because use is permitted.
    frame_->set_feature_caps({{"group_call", {{"enabled", true}, {"ui_visible", false}, {"can_use", true}}}});
    EXPECT_EQ(item("Group Calls")->GetItemLabelText(), "Group Calls (Hidden by server policy)");
    EXPECT_TRUE(item("Group Calls")->IsEnabled());
    EXPECT_TRUE(item("Manage Bot Rules")->IsEnabled());  // left out of the map: unrestricted
    // An empty map is treated as no report at all. Otherwise the rule for features left out would
    // leave each of them unrestricted.
    frame_->set_feature_caps(Json::object());
    EXPECT_FALSE(item("Manage Bot Rules")->IsEnabled());  // back to compatibility mode
}

TEST_F(MainFrameTest, KeysWorkWithTheButtonsHidden) {
    open({{"show_main_action_buttons", false}});
    load({"bob"});
    // The button exists but is hidden, so Alt+B has to work without a visible button to press.
    EXPECT_FALSE(button_starting(frame_, "&Block")->IsShown());
    // Simulated keys go to the active window, so the frame is raised and the list focused, with
    // some event time before the key is sent.
    frame_->Raise();
    auto* list = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
    list->SetFocus();
    test::pump_for(100ms);
    wxUIActionSimulator sim;
    sim.Char('b', wxMOD_ALT);
    ASSERT_TRUE(test::pump_until([&] { return !sent.empty(); }, 3s));
    // The whole line is compared, so an extra or missing field fails as well. bob was not blocked,
    // which makes the toggle a block.
    EXPECT_EQ(sent.back(), Json({{"action", "block_contact"}, {"to", "bob"}}));
}

TEST_F(MainFrameTest, AltSOpensTheChatWithTheButtonsHidden) {
    open({{"show_main_action_buttons", false}});
    load({"bob"});
    frame_->Raise();
    test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; })->SetFocus();
    test::pump_for(100ms);
    wxUIActionSimulator().Char('s', wxMOD_ALT);
    // The chat does not exist until the key has been handled, so the pointer is tested before it
    // is used.
    ASSERT_TRUE(test::pump_until([&] { return frame_->get_chat("bob") && frame_->get_chat("bob")->IsShown(); }, 3s));
    EXPECT_EQ(frame_->get_chat("bob")->GetTitle(), "Chat with bob");
}

TEST_F(MainFrameTest, ReturnPressesTheFocusedButtonAndDeleteEditsTheSearch) {
    open();
    load({"bob"});
    frame_->Raise();
    auto* info = button_starting(frame_, "Server &Info");
    // Focus is on a button, where Return must press that button and not act on the contact list.
    info->SetFocus();
    test::pump_for(100ms);
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(test::pump_until([&] { return !sent.empty(); }, 3s));
    EXPECT_EQ(sent.back(), Json({{"action", "server_info"}}));

    auto* search = test::find_child<wxTextCtrl>(frame_, [](wxTextCtrl*) { return true; });
    search->SetFocus();
    search->ChangeValue("bob");
    // Delete removes the character after the caret. From the start "bob" becomes "ob", while at
    // the end nothing would change and the test could not tell.
    search->SetInsertionPoint(0);
    test::pump_for(100ms);
    sim.Char(WXK_DELETE);
    // The second check is that nothing is sent, which cannot be polled for. The pause gives a
    // wrong line time to appear.
    test::pump_for(200ms);
    EXPECT_EQ(search->GetValue(), "ob");
    // The one line is still the server_info request from the first half of the test.
    EXPECT_EQ(sent.size(), 1u);  // no delete_contact
}

TEST_F(MainFrameTest, AFloodOfStrangersCostsNoWindowsAndPopsUpOnlyAFew) {
    open({{"incoming_popup_on_message", true}});
    load({"bob"});
    const int senders = 1000;
    // Each sender is new, and no events are pumped between the lines, so the limit has to hold
    // within one burst.
    for (int i = 0; i < senders; ++i) {
        frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                    {{"action", "msg"}, {"from", "stranger" + std::to_string(i)}, {"msg", "hi"}, {"time", 0}}});
    }
    // Counts windows that exist apart from windows that are shown. A frame that made hidden
    // windows for the surplus senders would pass a count of the shown ones alone.
    auto chat_windows = [&] {
        int made = 0, shown = 0;
        for (wxWindow* child : frame_->GetChildren()) {
            if (auto* chat = dynamic_cast<ChatDialog*>(child)) {
                ++made;
                shown += chat->IsShown() ? 1 : 0;
            }
        }
        return std::pair{made, shown};
    };
    EXPECT_EQ(chat_windows(), std::pair(kMaxShownChatWindows, kMaxShownChatWindows));
    // Senders beyond the limit are kept as conversations without windows, so none of the 1000 is
    // lost.
    EXPECT_EQ(frame_->waiting_conversations(), std::size_t(senders - kMaxShownChatWindows));
    EXPECT_EQ(frame_->contacts().unread_count("stranger999"), 1);

    // A waiting conversation gets its window, with its line, when opened.
    ChatDialog* last = frame_->open_chat("stranger999");
    ASSERT_EQ(last->history_list()->GetCount(), 1u);
    EXPECT_EQ(last->history().rows().front().text, "hi");
    // Opening the conversation counts as reading it, so the unread count falls from 1 to 0 and the
    // number waiting drops by one.
    EXPECT_EQ(frame_->contacts().unread_count("stranger999"), 0);
    EXPECT_EQ(frame_->waiting_conversations(), std::size_t(senders - kMaxShownChatWindows - 1));

    // Closing pop-ups makes room for the next ones.
    for (wxWindow* child : frame_->GetChildren()) {
        // Hiding is enough to free a place, since the limit is on shown windows. The chats
        // themselves remain as children of the frame.
        if (auto* chat = dynamic_cast<ChatDialog*>(child)) chat->Hide();
    }
    frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                {{"action", "msg"}, {"from", "stranger500"}, {"msg", "again"}, {"time", 0}}});
    ASSERT_NE(frame_->get_chat("stranger500"), nullptr);
    EXPECT_TRUE(frame_->get_chat("stranger500")->IsShown());
    // "hi" from the flood and "again" now: the waiting line comes into the window ahead of the new
    // one.
    EXPECT_EQ(frame_->get_chat("stranger500")->history_list()->GetCount(), 2u);
}

TEST_F(MainFrameTest, CloseHidesToTheTrayAndRestoreBringsBackTheShownChats) {
    ASSERT_TRUE(test::claim_system_tray());
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable());
    open();
    load({"bob", "carl", "dora"});
    for (const char* user : {"bob", "carl", "dora"}) {
        frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                    {{"action", "msg"}, {"from", user}, {"msg", "hi"}, {"time", 0}}});
    }
    // No pop-ups: the conversations wait without windows until opened.
    EXPECT_EQ(frame_->get_chat("dora"), nullptr);
    // bob and carl get windows while dora's line goes on waiting. The restore below has to tell
    // these two kinds apart.
    frame_->open_chat("bob");
    frame_->open_chat("carl");
    // Closed at once: the display's notices of those shows arrive after the hide.
    EXPECT_FALSE(frame_->Close());  // vetoed: the session goes on
    test::pump_for(100ms);
    EXPECT_FALSE(frame_->IsShown());
    EXPECT_TRUE(frame_->has_tray_icon());
    for (const char* user : {"bob", "carl"}) EXPECT_FALSE(frame_->get_chat(user)->IsShown()) << user;
    // A message while hidden stays in its hidden window and counts as unread.
    frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                {{"action", "msg"}, {"from", "bob"}, {"msg", "later"}, {"time", 0}}});
    // bob's window already exists, so the line could be added there unseen. The row in the contact
    // list has to report it as new.
    EXPECT_FALSE(frame_->get_chat("bob")->IsShown());
    EXPECT_NE(frame_->contacts().view().rows.at(0).find("new message"), std::string::npos);
    EXPECT_EQ(exits, 0);

    frame_->restore_from_tray();
    test::pump_for(100ms);
    EXPECT_TRUE(frame_->IsShown());
    EXPECT_FALSE(frame_->has_tray_icon());
    // Restoring shows again the windows that were open at the time of the hide. dora had none, so
    // none is made for her, but her conversation is still known.
    EXPECT_TRUE(frame_->get_chat("bob")->IsShown());
    EXPECT_TRUE(frame_->get_chat("carl")->IsShown());
    EXPECT_EQ(frame_->get_chat("dora"), nullptr);
    EXPECT_TRUE(frame_->has_conversation("dora"));
    test::release_system_tray();
}

TEST_F(MainFrameTest, WithoutATrayCloseMinimisesInstead) {
    // Makes sure that no tray is claimed, whatever ran before, so the close has to take the other
    // path.
    test::release_system_tray();
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable());
    open();
    // The close is vetoed here too. A minimised window still counts as shown, which is what the
    // check below relies on.
    EXPECT_FALSE(frame_->Close());
    test::pump_for(100ms);
    // Still there to come back to; no icon that nobody could see.
    EXPECT_TRUE(frame_->IsShown());
    EXPECT_FALSE(frame_->has_tray_icon());
    EXPECT_EQ(exits, 0);
}

TEST_F(MainFrameTest, EscapeFollowsTheSetting) {
    for (const char* action : {"none", "quit"}) {
        exits = 0;
        // The second round replaces the first round's frame. The last one is left to TearDown.
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
        open({{"escape_main_action", action}});
        frame_->Raise();
        test::pump_for(100ms);
        wxUIActionSimulator sim;
        sim.Char(WXK_ESCAPE);
        if (std::string(action) == "quit") {
            EXPECT_TRUE(test::pump_until([&] { return exits == 1; }, 3s)) << action;
        } else {
            test::pump_for(300ms);  // time for a wrong exit to show
            EXPECT_EQ(exits, 0) << action;
        }
        // Holds for "quit" as well, because the exit hook only counts the request and the frame
        // does not close itself.
        EXPECT_TRUE(frame_->IsShown());
    }
}

TEST_F(MainFrameTest, EscapeWithMinimizeHidesLikeAClose) {
    ASSERT_TRUE(test::claim_system_tray());
    open({{"escape_main_action", "minimize"}});
    load({"bob"});
    frame_->Raise();
    test::pump_for(100ms);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    // The key takes the same way as a close: hidden, with an icon, and no exit asked for.
    ASSERT_TRUE(test::pump_until([&] { return !frame_->IsShown(); }, 3s));
    EXPECT_TRUE(frame_->has_tray_icon());
    EXPECT_EQ(exits, 0);
    frame_->restore_from_tray();
    test::pump_for(100ms);
    EXPECT_TRUE(frame_->IsShown());
    test::release_system_tray();
}

// Fills in the invite dialog and sends it.
class FillInvite : public wxExpectModalBase<InviteUserDialog, FillInvite> {
public:
    explicit FillInvite(const wxString& target) : target_(target) {}

protected:
    int OnInvoked(InviteUserDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Invite zed");
        // The field is filled directly and OK returned in place of showing the dialog. The caller
        // then reads the field as if a user had typed into it.
        dialog->target_field()->SetValue(target_);
        return wxID_OK;
    }

private:
    wxString target_;
};

TEST_F(MainFrameTest, UnknownUserLeadsToAnInvitation) {
    open();
    load({"bob"});
    // The name is given nowhere but inside the reason text, in quotes. The invitation has to take
    // zed from there.
    SessionMessage failed{"add_contact_failed", SessionTarget::MainWindow,
                          {{"action", "add_contact_failed"}, {"reason", "User 'zed' does not exist."}}};
    wxTEST_DIALOG({
        frame_->on_session_message(failed);
        settle_boxes();
    }, wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Add Contact Failed"),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("Invite User"),
                  FillInvite("  zed@example.com "));
    ASSERT_FALSE(sent.empty());
    // The spaces typed around the address are gone, and the method is "email" for this address.
    EXPECT_EQ(sent.back(), Json({{"action", "invite_user"},
                                 {"username", "zed"},
                                 {"method", "email"},
                                 {"target", "zed@example.com"},
                                 {"include_link", true}}));
}

// Counts the modal dialogs open at once and keeps the texts of message boxes.
class BoxRecorder : public wxModalDialogHook {
public:
    // The hook is active for the lifetime of the object, so a recorder declared in a test sees the
    // boxes opened after that point.
    BoxRecorder() { Register(); }
    ~BoxRecorder() override { Unregister(); }
    // Atomic because one test polls it from a second thread. The other two members are changed in
    // Enter(), on the GUI thread.
    std::atomic<int> depth{0};
    int deepest = 0;
    std::vector<std::string> texts;

protected:
    int Enter(wxDialog* dialog) override {
        // Entering a second box while one is open gives depth 2, and `deepest` keeps that value
        // after both have closed.
        deepest = std::max(deepest, ++depth);
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) texts.push_back(box->GetMessage().utf8_string());
        // wxID_NONE lets the dialog open normally. Another value would be taken as its answer, and
        // no box would be shown.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --depth; }
};

// Ends every open box after `after` (again and again when `repeat`), as a
// user closing them would; also keeps a failing test from hanging on a box.
struct BoxCloser {
    BoxCloser(std::chrono::milliseconds after, bool repeat) {
        // Timer events are also handled in the loop of an open modal box, which is how this gets
        // to run while the test is held up inside one.
        timer.Bind(wxEVT_TIMER, [](wxTimerEvent&) { ModalDialogs::end_all(); });
        timer.Start(static_cast<int>(after.count()), repeat ? wxTIMER_CONTINUOUS : wxTIMER_ONE_SHOT);
    }
    // Being a member, the timer stops when the closer goes out of scope.
    wxTimer timer;
};

// Builds the refusal line that makes the frame raise a box. Lines with the same reason can be
// merged, whoever the recipient was.
SessionMessage message_failed(const std::string& to, const std::string& reason) {
    return {"msg_failed", SessionTarget::MainWindow, {{"action", "msg_failed"}, {"to", to}, {"reason", reason}}};
}

// A flood of refusals from the server, delivered the way the session reader
// delivers them, opens one box at a time; the rest wait and merge.
TEST_F(MainFrameTest, AFloodOfServerBoxesNeverNests) {
    open();
    load({"bob"});
    BoxRecorder boxes;
    BoxCloser closer(40ms, true);  // the user closes each box after a moment
    constexpr int kLines = 300;
    std::atomic<int> delivered{0};
    std::thread reader([&] {
        for (int i = 0; i < kLines; ++i) {
            // The counter is captured by value because the posted code runs later, when the loop
            // has moved on.
            post_to_gui([&, i] {
                frame_->on_session_message(message_failed("nobody" + std::to_string(i), "Recipient is offline."));
                ++delivered;
            });
        }
    });
    // Joining before pumping works because posting only queues: the thread finishes although none
    // of the lines has been handled yet.
    reader.join();
    // Delivery is checked first, since the queue of boxes is also empty before the first line has
    // arrived.
    bool done = test::pump_until([&] { return delivered == kLines; }, 20s) && settle_boxes(20s);
    closer.timer.Stop();
    ASSERT_TRUE(done);
    EXPECT_EQ(boxes.deepest, 1);
    // Every refusal is told, in a few merged boxes.
    int told = 0;
    // Adds up the refusals told. A box with the bare reason stands for one, and a merged box
    // starts with its number, which stoi reads. For example, one plain box and one starting with
    // "299" give 300.
    for (const auto& text : boxes.texts) {
        if (text == "Recipient is offline.") {
            ++told;
        } else {
            EXPECT_TRUE(text.ends_with(" messages could not be delivered: Recipient is offline.")) << text;
            told += std::stoi(text);
        }
    }
    EXPECT_EQ(told, kLines);
    // Merging must keep the boxes few: 300 refusals in 300 boxes would satisfy the sum above but
    // not this.
    EXPECT_LE(boxes.texts.size(), 10u);
}

// While a box raised by a server line is open, the session goes on: a
// chat message reaches its window and the contact's unread count.
TEST_F(MainFrameTest, ServerLinesAreDeliveredWhileABoxIsOpen) {
    open();
    load({"bob"});
    BoxRecorder boxes;
    // Fires once after four seconds. If the message never got through, the box would otherwise
    // hold the test for ever.
    BoxCloser safety(4000ms, false);  // the box does not stay open whatever happens
    bool delivered_while_open = false, unread_shown = false;
    std::chrono::steady_clock::duration took{};
    std::atomic<bool> checked{false};
    std::thread reader([&] {
        post_to_gui([&] { frame_->on_session_message(message_failed("zed", "No such user.")); });
        // Waits up to 400 times 10 ms for the box to open, so that the chat line is posted while
        // it is up and not before.
        for (int i = 0; i < 400 && boxes.depth == 0; ++i) std::this_thread::sleep_for(10ms);
        auto posted = std::chrono::steady_clock::now();
        post_to_gui([&, posted] {
            frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                        {{"action", "msg"}, {"from", "bob"}, {"msg", "still there?"}, {"time", "2026-03-01T15:04:05"}}});
            // Covers the wait in the queue and the handling. If lines were held back until the box
            // closed, this would reach the four seconds of the safety timer and fail the
            // one-second limit.
            took = std::chrono::steady_clock::now() - posted;
            // Read inside the delivery itself. Afterwards the box is closed and the depth no
            // longer tells anything.
            delivered_while_open = boxes.depth == 1;
            unread_shown = frame_->contacts().view().rows.at(0).ends_with("  |  bob has 1 new message");
            checked = true;
            // Closes the box so that control returns to the outer pump, which is held up while the
            // box has its own loop running.
            ModalDialogs::end_all();
        });
    });
    // Pumping has to come before the join here, unlike in the flood test: the thread waits for a
    // box that can open only while this thread handles events.
    bool done = test::pump_until([&] { return checked.load(); }, 8s);
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(delivered_while_open);
    EXPECT_TRUE(unread_shown);
    EXPECT_LT(took, 1s);
    settle_boxes();
    // No pop-up was set, so the line has been waiting without a window. Opening the chat shows
    // that its text was kept as well as counted.
    EXPECT_EQ(frame_->open_chat("bob")->history().rows().back().text, "still there?");
}

}  // namespace
}  // namespace pellix
