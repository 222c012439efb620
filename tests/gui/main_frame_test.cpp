// The main window as a real window: button states, capability rules and the
// keyboard paths that must work with buttons hidden.
#include "support/gui_helpers.h"
#include "ui/main/invite_user_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

namespace pellix {
namespace {

using namespace std::chrono_literals;

wxButton* button_starting(wxWindow* root, const wxString& prefix) {
    return test::find_child<wxButton>(root, [&](wxButton* b) { return b->GetLabel().StartsWith(prefix); });
}

class MainFrameTest : public ::testing::Test {
protected:
    MainFrame* open(Json settings = Json::object()) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        hooks.send = [this](const Json& m) {
            sent.push_back(m);
            return true;
        };
        hooks.exit = [this] { ++exits; };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        frame_->Show();
        test::pump_until([&] { return frame_->IsShownOnScreen(); });
        // Without a window manager the keyboard goes to the window under the
        // pointer: keep the pointer over this one.
        wxUIActionSimulator().MouseMove(frame_->GetScreenRect().GetTopLeft() + wxPoint(40, 60));
        test::pump_for(200ms);
        return frame_;
    }
    void load(std::initializer_list<const char*> users) {
        Json contacts = Json::array();
        for (const char* u : users) contacts.push_back({{"user", u}, {"online", true}, {"blocked", 0}});
        SessionMessage m{"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", contacts}}};
        frame_->on_session_message(m);
    }
    void TearDown() override {
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }
    std::vector<Json> sent;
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
    auto* start = button_starting(frame_, "&Start Chat");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetLabel(), "&Start Chat");
    EXPECT_FALSE(start->IsEnabled());
    EXPECT_FALSE(button_starting(frame_, "&Block")->IsEnabled());
    load({"bob"});
    EXPECT_EQ(start->GetLabel(), "&Start Chat with bob");
    EXPECT_TRUE(start->IsEnabled());
    EXPECT_EQ(button_starting(frame_, "&Block")->GetLabel(), "&Block bob");
}

TEST_F(MainFrameTest, CapabilityRulesOnTheMenus) {
    open();
    wxMenuBar* bar = frame_->GetMenuBar();
    auto item = [&](const wxString& prefix) -> wxMenuItem* {
        wxMenu* file = bar->GetMenu(0);
        for (wxMenuItem* i : file->GetMenuItems())
            if (i->GetItemLabelText().StartsWith(prefix)) return i;
        return nullptr;
    };
    // Compatibility mode until the server reports capabilities.
    EXPECT_EQ(item("Group Calls")->GetItemLabelText(), "Group Calls (Hidden by server compatibility mode)");
    EXPECT_FALSE(item("Group Calls")->IsEnabled());
    EXPECT_TRUE(item("Server Manager")->IsEnabled());
    EXPECT_FALSE(item("Manage Bot Rules")->IsEnabled());
    frame_->set_feature_caps({{"group_call", {{"enabled", true}, {"ui_visible", false}, {"can_use", true}}}});
    EXPECT_EQ(item("Group Calls")->GetItemLabelText(), "Group Calls (Hidden by server policy)");
    EXPECT_TRUE(item("Group Calls")->IsEnabled());
    EXPECT_TRUE(item("Manage Bot Rules")->IsEnabled());  // left out of the map: unrestricted
    frame_->set_feature_caps(Json::object());
    EXPECT_FALSE(item("Manage Bot Rules")->IsEnabled());  // back to compatibility mode
}

TEST_F(MainFrameTest, KeysWorkWithTheButtonsHidden) {
    open({{"show_main_action_buttons", false}});
    load({"bob"});
    EXPECT_FALSE(button_starting(frame_, "&Block")->IsShown());
    frame_->Raise();
    auto* list = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
    list->SetFocus();
    test::pump_for(100ms);
    wxUIActionSimulator sim;
    sim.Char('b', wxMOD_ALT);
    ASSERT_TRUE(test::pump_until([&] { return !sent.empty(); }, 3s));
    EXPECT_EQ(sent.back(), Json({{"action", "block_contact"}, {"to", "bob"}}));
}

TEST_F(MainFrameTest, ReturnPressesTheFocusedButtonAndDeleteEditsTheSearch) {
    open();
    load({"bob"});
    frame_->Raise();
    auto* info = button_starting(frame_, "Server &Info");
    info->SetFocus();
    test::pump_for(100ms);
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(test::pump_until([&] { return !sent.empty(); }, 3s));
    EXPECT_EQ(sent.back(), Json({{"action", "server_info"}}));

    auto* search = test::find_child<wxTextCtrl>(frame_, [](wxTextCtrl*) { return true; });
    search->SetFocus();
    search->ChangeValue("bob");
    search->SetInsertionPoint(0);
    test::pump_for(100ms);
    sim.Char(WXK_DELETE);
    test::pump_for(200ms);
    EXPECT_EQ(search->GetValue(), "ob");
    EXPECT_EQ(sent.size(), 1u);  // no delete_contact
}

TEST_F(MainFrameTest, CloseHidesAndRestoreBringsBack) {
    open();
    load({"bob"});
    EXPECT_FALSE(frame_->Close());  // vetoed: the session goes on
    test::pump_for(100ms);
    if (wxTaskBarIcon::IsAvailable()) {
        EXPECT_FALSE(frame_->IsShown());
        EXPECT_TRUE(frame_->has_tray_icon());
    } else {
        // No tray on this desktop: minimised instead, never lost.
        EXPECT_TRUE(frame_->IsShown());
    }
    EXPECT_EQ(exits, 0);
    frame_->restore_from_tray();
    test::pump_for(100ms);
    EXPECT_TRUE(frame_->IsShown());
    EXPECT_FALSE(frame_->has_tray_icon());
}

TEST_F(MainFrameTest, EscapeFollowsTheSetting) {
    for (const char* action : {"none", "quit"}) {
        exits = 0;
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
        test::pump_for(300ms);
        EXPECT_EQ(exits, std::string(action) == "quit" ? 1 : 0) << action;
        EXPECT_TRUE(frame_->IsShown());
    }
}

// Fills in the invite dialog and sends it.
class FillInvite : public wxExpectModalBase<InviteUserDialog, FillInvite> {
public:
    explicit FillInvite(const wxString& target) : target_(target) {}

protected:
    int OnInvoked(InviteUserDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Invite zed");
        dialog->target_field()->SetValue(target_);
        return wxID_OK;
    }

private:
    wxString target_;
};

TEST_F(MainFrameTest, UnknownUserLeadsToAnInvitation) {
    open();
    load({"bob"});
    SessionMessage failed{"add_contact_failed", SessionTarget::MainWindow,
                          {{"action", "add_contact_failed"}, {"reason", "User 'zed' does not exist."}}};
    wxTEST_DIALOG(frame_->on_session_message(failed),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Add Contact Failed"),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("Invite User"),
                  FillInvite("  zed@example.com "));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), Json({{"action", "invite_user"},
                                 {"username", "zed"},
                                 {"method", "email"},
                                 {"target", "zed@example.com"},
                                 {"include_link", true}}));
}

}  // namespace
}  // namespace pellix
