// Keyboard and screen-reader access of every window: the shared check on
// each of them, and the keys that once did something other than announced.
#include "platform/accessibility.h"
#include "support/gui_helpers.h"
#include "support/keyboard_check.h"
#include "support/layout_check.h"
#include "system_tray.h"
#include "ui/account/login_dialog.h"
#include "ui/account/server_manager_dialog.h"
#include "ui/chat/chat_dialog.h"
#include "ui/main/invite_user_dialog.h"
#include "ui/main/main_frame.h"
#include "ui/main/server_info_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// This wraps the bool helper in a void function because ASSERT_TRUE cannot be used in a function
// that returns a value, such as open() below. A failure ends this function alone, and the caller
// goes on.
void show_and_point(wxTopLevelWindow* window) { ASSERT_TRUE(test::show_and_point(window)); }

using test::button_starting;

// Builds one main window per open() call and records what it sends, plays, notifies and speaks in
// plain vectors, so a test can drive it with real keys or session messages and compare the
// results.
class KeyboardAccessTest : public ::testing::Test {
protected:
    MainFrame* open(Json settings = Json::object()) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        // The hooks capture the fixture, so its vectors must outlive the frame. Returning true
        // tells the frame that the line was written.
        hooks.send = [this](const Json& m) {
            sent.push_back(m);
            return true;
        };
        hooks.play_sound = [this](const std::string& s) { sounds.push_back(s); };
        hooks.notify = [this](const std::string& t, const std::string&, int) { notices.push_back(t); };
        hooks.speak = [this](const std::string& s) { spoken.push_back(s); };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        show_and_point(frame_);
        // bob starts blocked and cy does not, which gives a test both states of the block button.
        // bob takes row 0 of the list and cy row 1.
        Json contacts = Json::array({Json{{"user", "bob"}, {"online", true}, {"blocked", 1}},
                                     Json{{"user", "cy"}, {"online", true}, {"blocked", 0}}});
        frame_->on_session_message(
            {"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", contacts}}});
        return frame_;
    }
    // Hands a chat line straight to the frame, as the session would. The sender need not be a
    // contact: "dan" is used below without being in the list.
    void receive(const std::string& from, const std::string& text) {
        frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                    {{"action", "msg"}, {"from", from}, {"msg", text}, {"time", 0}}});
    }
    void TearDown() override {
        if (frame_) {
            // Destroy() on a top-level window only schedules the deletion. The events pumped
            // afterwards let it happen while the vectors used by the hooks still exist.
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }
    std::vector<Json> sent;
    std::vector<std::string> sounds, notices, spoken;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

TEST_F(KeyboardAccessTest, MainWindowWithButtonsShownAndHidden) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "buttons shown" : "buttons hidden");
        // Each round needs a frame of its own, because the setting under test is handed over when
        // the frame is built.
        open({{"show_main_action_buttons", shown}});
        // bob is blocked: the toggle offers to unblock him with Alt+B.
        auto* list = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
        ASSERT_NE(list, nullptr);
        list->SetSelection(0);
        // SetSelection() sends no event, so the selection event is made by hand. Without it the
        // frame would not hear of the choice and could not relabel its buttons for bob.
        wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
        select.SetInt(0);
        list->GetEventHandler()->ProcessEvent(select);
        // The search accepts both "&Block bob" and "Un&block bob", since lower case makes "block"
        // match either. The exact comparison below then tells which state the button is in. It is
        // found in the hidden round too.
        auto* block = test::find_child<wxButton>(frame_, [](wxButton* b) { return b->GetLabel().EndsWith(" bob") &&
                                                                                  b->GetLabel().Lower().Contains("block"); });
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetLabel(), "Un&block bob");
        test::check_keyboard_access(frame_);
        test::check_layout(frame_);
        frame_->exiting = true;
        frame_->Destroy();
        // Cleared because TearDown destroys whatever frame_ points to, and this frame is already
        // on its way out.
        frame_ = nullptr;
        test::pump_for(50ms);
    }
}

TEST_F(KeyboardAccessTest, ChatWindowReturnOnAButtonAndTheSpokenEscapeHint) {
    open({{"read_messages_aloud", true}});
    // No pop-up setting was given to open(), so the line waits without a window. That is the state
    // the next check needs.
    receive("cy", "hi");
    EXPECT_EQ(frame_->get_chat("cy"), nullptr) << "no window until the conversation is opened";
    ChatDialog* chat = frame_->open_chat("cy");
    ASSERT_EQ(chat->history_list()->GetCount(), 1u) << "the waiting line moves into the window";
    show_and_point(chat);
    test::check_keyboard_access(chat);
    test::check_layout(chat);

    // Return presses the focused button; in the message box it sends.
    wxUIActionSimulator sim;
    // The simulator sends keys to whatever has the keyboard focus, so the focus change gets some
    // event time to settle before Return is sent.
    button_starting(chat, "Place &Call")->SetFocus();
    test::pump_for(50ms);
    sim.Char(WXK_RETURN);
    // A simulated key comes back through the event queue, so the result is polled for instead of
    // being read right after Char().
    EXPECT_TRUE(test::pump_until([&] {
        return std::any_of(sent.begin(), sent.end(),
                           [](const Json& m) { return m.value("action", "") == "voice_call_request"; });
    }, 2s));
    chat->input_ctrl()->SetFocus();
    // ChangeValue() fills the box without a text event. SetValue() would send one, as if the user
    // had typed.
    chat->input_ctrl()->ChangeValue("hello");
    test::pump_for(50ms);
    sim.Char(WXK_RETURN);
    // The box being emptied is the sign taken here that Return sent the text.
    EXPECT_TRUE(test::pump_until([&] { return chat->input_ctrl()->IsEmpty(); }, 2s));

    // The first Escape's hint is heard, not only shown.
    spoken.clear();
    // The vector is cleared before this key because the comparison below is for the whole vector:
    // exactly one phrase may follow. The window must also still be shown, so the first Escape
    // warns and does not close.
    sim.Char(WXK_ESCAPE);
    test::pump_for(100ms);
    EXPECT_TRUE(chat->IsShown());
    EXPECT_EQ(spoken, std::vector<std::string>{"Press Escape again to dismiss this chat window."});
}

TEST_F(KeyboardAccessTest, NoChatPopsUpWhileTheMainWindowIsInTheTray) {
    // Close hides the frame to an icon only where a tray exists, so the test claims one first and
    // gives it back at the end.
    ASSERT_TRUE(test::claim_system_tray());
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable());
    open({{"incoming_popup_on_message", true}, {"incoming_alert_on_message", true}});
    receive("cy", "before");
    ASSERT_TRUE(frame_->get_chat("cy")->IsShown());
    // Waits for the pop-up to be really on screen before hiding it, so that its showing is not
    // still in progress when the hide comes.
    test::pump_until([&] { return frame_->get_chat("cy")->IsShownOnScreen(); });
    frame_->get_chat("cy")->Hide();  // open, but not shown when the main window goes
    test::pump_for(100ms);
    // Close() returns false when the close event is vetoed, which here means that the frame went
    // to the tray instead of ending.
    EXPECT_FALSE(frame_->Close());
    test::pump_for(100ms);
    ASSERT_TRUE(frame_->has_tray_icon());
    // "before" may have left entries in both vectors. Clearing them makes the counts below cover
    // just the two messages sent while hidden.
    sounds.clear();
    notices.clear();
    for (const char* from : {"cy", "dan"}) {  // an open chat, and someone new
        receive(from, "while hidden");
        test::pump_for(100ms);
    }
    EXPECT_FALSE(frame_->get_chat("cy")->IsShown());
    EXPECT_EQ(frame_->get_chat("dan"), nullptr) << "a new conversation waits without a window";
    // One sound and one notice for each sender, so being hidden silences neither the conversation
    // that has a window nor the new one.
    EXPECT_EQ(sounds.size(), 2u);
    EXPECT_EQ(notices.size(), 2u);
    // Row 1 is cy. Its chat window exists but is hidden, so the line has to count as new and not
    // as read.
    EXPECT_NE(frame_->contacts().view().rows.at(1).find("new message"), std::string::npos)
        << frame_->contacts().view().rows.at(1);

    frame_->restore_from_tray();
    test::pump_for(100ms);
    // With the frame back, the pop-up setting applies again. dan's window is made now and takes in
    // "while hidden" as well as "after", hence two lines.
    receive("dan", "after");
    ASSERT_NE(frame_->get_chat("dan"), nullptr);
    EXPECT_TRUE(frame_->get_chat("dan")->IsShown());
    EXPECT_EQ(frame_->get_chat("dan")->history_list()->GetCount(), 2u) << "the line from the tray time is kept";
    test::release_system_tray();
}

TEST_F(KeyboardAccessTest, ServerManagerStartsEmptyAndOnlyDoneKeepsTheEdits) {
    const std::vector<ServerEntry> entries = {{"Home", "h1", 2005, "", true}, {"Work", "w1", 7000, "", false}};
    {
        ServerManagerDialog manager(nullptr, entries, "Home");
        std::vector<wxTextCtrl*> fields;
        // The predicate returns false for each field, so the search never stops at a match and
        // visits them all. This collects the fields in the order the search meets them.
        test::find_child<wxTextCtrl>(&manager, [&](wxTextCtrl* t) {
            fields.push_back(t);
            return false;
        });
        ASSERT_EQ(fields.size(), 4u);
        std::vector<wxString> values;
        for (auto* f : fields) values.push_back(f->GetValue());
        // Two entries are given, yet none is loaded into the fields. Just the port has a value,
        // 2005.
        EXPECT_EQ(values, (std::vector<wxString>{"", "", "2005", ""}));
        show_and_point(&manager);
        test::check_keyboard_access(&manager);
        test::check_layout(&manager);
    }
    // Escape and the title bar's close: the dialog ends cancelled.
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close");
        ServerManagerDialog manager(nullptr, entries, "Home");
        // ShowModal() blocks in an event loop of its own, so the closing code has to be queued
        // beforehand and then runs inside that loop. Capturing the dialog by reference works
        // because it stays on the stack until ShowModal() returns.
        manager.CallAfter([&manager, escape] {
            test::pump_until([&] { return manager.IsShownOnScreen(); });
            test::point_at(&manager);
            test::pump_for(150ms);
            if (escape)
                wxUIActionSimulator().Char(WXK_ESCAPE);
            else
                manager.Close();
        });
        EXPECT_EQ(manager.ShowModal(), wxID_CANCEL);
    }
}

TEST_F(KeyboardAccessTest, ServerInformationAndInvite) {
    ServerInfoDialog info(nullptr, "Users online: 4");
    show_and_point(&info);
    test::check_keyboard_access(&info);
    test::check_layout(&info);
    // Each dialog is hidden after its checks, so the first is out of the way when the second has
    // to come to the front.
    info.Hide();
    InviteUserDialog invite(nullptr, "zed");
    show_and_point(&invite);
    test::check_keyboard_access(&invite);
    test::check_layout(&invite);
    invite.Hide();
}

TEST_F(KeyboardAccessTest, LoginDialogFieldMnemonicsAndTheAnnouncedServer) {
    // Nothing listens on these ports: the previews fail at once.
    Json entries = Json::array({server_entry_to_json({"Alpha", "127.0.0.1", 1, "", true}),
                                server_entry_to_json({"Beta", "127.0.0.1", 2, "", false})});
    // The last server differs from the primary one, so the checks below can tell which of the two
    // the dialog preselects. Both check boxes start ticked for the Alt+P check.
    UserSettings settings(Json{{"username", "ann"},
                               {"remember", true},
                               {"autologin", true},
                               {"server_entries", entries},
                               {"primary_server_name", "Alpha"},
                               {"last_server_name", "Beta"}});
    LoginDialogServices services;
    services.has_passkey = [](const std::string&, const ServerEntry&) { return false; };
    // Limits how long a preview may wait for a reply, so the wait at the end of the test stays
    // short.
    services.limits.reply_timeout = 1s;
    LoginDialog dialog(nullptr, settings, std::nullopt, services);
    show_and_point(&dialog);
    test::check_keyboard_access(&dialog);
    test::check_layout(&dialog);

    auto* choice = test::find_child<wxChoice>(&dialog, [](wxChoice*) { return true; });
    auto* password =
        test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return t->GetWindowStyle() & wxTE_PASSWORD; });
    ASSERT_TRUE(choice && password);
    // A screen reader needs both parts: the name carries the chosen value and the label says what
    // the control is for.
    EXPECT_EQ(accessible_name(choice), "Beta (127.0.0.1:2)");
    EXPECT_EQ(accessible_label(choice), "Server");
    // Alt+P goes to the password and leaves the check boxes as they were.
    choice->SetFocus();
    test::pump_for(50ms);
    // A mnemonic that reached a check box would toggle it. Both were loaded as ticked, so the loop
    // below finds such a stray hit as a cleared box.
    wxUIActionSimulator().Char('p', wxMOD_ALT);
    EXPECT_TRUE(test::pump_until([&] { return wxWindow::FindFocus() == password; }, 2s));
    test::find_child<wxCheckBox>(&dialog, [](wxCheckBox* c) {
        EXPECT_TRUE(c->GetValue()) << c->GetLabel();
        return false;
    });
    dialog.Hide();
    // Previews still running belong to this dialog, which is a local. They are waited for before
    // it goes out of scope.
    test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s);
}

}  // namespace
}  // namespace pellix
