// The User Directory as a real window, opened from the main window: the
// request and the reply, the tabs and rows, block and add, the keyboard
// check, the merge of other servers' users by the worker, and remote
// directory chats that deliver each message on another server.
#include "app/directory_workers.h"
#include "app/gui_post.h"
#include "support/gui_helpers.h"
#include "support/keyboard_check.h"
#include "support/session_lines.h"
#include "support/layout_check.h"
#include "support/test_server.h"
#include "ui/chat/chat_dialog.h"
#include "ui/directory/directory_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <optional>

namespace pellix {
namespace {

using test::line;

using namespace std::chrono_literals;
using test::TestServer;

// Drives a real main window whose hooks stand in for the session: outgoing messages land in a
// vector, and server replies are fed in through on_session_message. The merge and direct message
// hooks run the real workers against local test servers, so those tests play the server side step
// by step and then pump the event loop until a result arrives. A test calls open() first, then
// reply(), which brings up the directory and starts the merge. The settings are shared by the
// fixture, the hooks and the window, so a test can read what the window stored and flip a switch
// while it is open.
Json record(const std::string& user, bool online = true, std::optional<std::string> server = std::nullopt) {
    Json r = {{"user", user}, {"status_text", online ? "online" : "away"}, {"online", online},
              {"is_admin", false},     {"is_contact", false},                {"is_blocked", false}};
    // Left out unless given: a record without a server is shown under the server that sent it,
    // such as "Home" for the session's own reply.
    if (server) r["server"] = *server;
    return r;
}

// Points at the test server's own port on localhost, with the test CA file for its certificate.
ServerEntry entry_for(const TestServer& s, const std::string& name) {
    return ServerEntry{name, "localhost", s.port(), test::ca_file(), false};
}

// Walks the tab's display map, so the result has the order and filtering of the tab. The index is
// a display row, not an index into users().
std::vector<std::string> rows_of(DirectoryDialog* d, DirectoryTab tab) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < d->model().tab_display_map(tab).size(); ++i) out.push_back(d->model().row_text(tab, i));
    return out;
}

class DirectoryTest : public ::testing::Test {
protected:
    // `merge`: the other servers as the settings list them, read by the real
    // merging worker when the window opens.
    void open(Json server_entries = Json::array(), std::string password = "pw") {
        settings_ = UserSettings(Json{{"server_entries", server_entries}});
        MainFrameHooks hooks;
        // Returning true tells the window that the message went out; the tests then compare the
        // recorded messages exactly.
        hooks.send = [this](const Json& m) {
            sent.push_back(m);
            return true;
        };
        hooks.active_server_entry = [] { return ServerEntry{"Home", "home.example", 2005, "", true}; };
        hooks.save_settings = [this] { ++saves; };
        // The password is captured by value, because the hook runs after open() has returned. The
        // return value of the worker's start is kept in `merging`, which stays false when there is
        // no password.
        hooks.merge_directories = [this, password] {
            merging = start_directory_merge(settings_.data()["server_entries"], hooks_active(), "ann", password,
                                            app_alive_.token(), [this](std::vector<DirectoryUser> users) {
                                                // Counted before the window gets the users, so a
                                                // test can wait for the delivery even when no
                                                // directory is open to show it.
                                                ++deliveries;
                                                frame_->on_directory_users_merged(users);
                                            });
        };
        // The name is looked up at call time in the current settings, with duplicates removed.
        hooks.resolve_server_entry = [this](const std::string& name) {
            return resolve_server_entry_by_name(name, hooks_active(),
                                                dedupe_server_entries(settings_.data()["server_entries"]));
        };
        // The worker asks for the password through a callback, which gives "pw" here whatever
        // open() was called with.
        hooks.send_direct_message = [this](const ServerEntry& entry, const std::string& to, const std::string& text,
                                           std::function<void(bool, const std::string&)> done) {
            start_direct_message(entry, "ann", to, text, [] { return std::string("pw"); }, app_alive_.token(),
                                 std::move(done));
        };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
        // Makes bo a contact that is not blocked. The block test relies on this when it expects
        // contacts()[0] to change from 0 to 1.
        frame_->on_session_message(
            line({{"action", "contact_list"}, {"contacts", {{{"user", "bo"}, {"online", true}, {"blocked", 0}}}}}));
    }
    // The same values as the active_server_entry hook returns; the two must stay equal, or the
    // merge would treat the session's own server as a foreign one.
    static ServerEntry hooks_active() { return ServerEntry{"Home", "home.example", 2005, "", true}; }

    // Feeds the directory reply in as if the session had received it. Returns null if no window
    // came up; otherwise waits until the window is on screen, so callers can use its controls at
    // once.
    DirectoryDialog* reply(Json users) {
        frame_->on_session_message(line({{"action", "user_directory_response"}, {"users", users}}));
        DirectoryDialog* d = frame_->directory_dialog();
        if (d) {
            EXPECT_TRUE(test::pump_until([&] { return d->IsShownOnScreen(); }));
        }
        return d;
    }
    // Matches on user and server together, because the same name can appear once for each server.
    // The loop index is the display row that the list control needs, while rows[i] leads to the
    // user record.
    void select_user(DirectoryDialog* d, const std::string& user, const std::string& server) {
        const auto& rows = d->model().tab_display_map(DirectoryTab::Everyone);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = d->model().users()[rows[i]];
            if (r.user == user && r.server == server) {
                wxDataViewCtrl* list = d->list(DirectoryTab::Everyone);
                auto* model = static_cast<wxDataViewVirtualListModel*>(list->GetModel());
                list->Select(model->GetItem(static_cast<unsigned>(i)));
                // A selection made by the program sends no event, so one is sent by hand; without
                // it the dialog would not update its buttons.
                wxDataViewEvent e(wxEVT_DATAVIEW_SELECTION_CHANGED, list, model->GetItem(static_cast<unsigned>(i)));
                list->ProcessWindowEvent(e);
                return;
            }
        }
        // This does not stop the test: it goes on with the earlier selection, so later failures
        // may only follow from this one.
        ADD_FAILURE() << "no row " << user << " on " << server;
    }
    // Also called by hand in the middle of a test. It leaves frame_ set, so such a caller must
    // clear the pointer itself before opening a new window. Destroy() puts off the deletion of a
    // top-level window, and the short pump lets it happen.
    void TearDown() override {
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }

    // Declared first and therefore destroyed last of the members. Its token goes to both workers
    // along with their callbacks.
    GuiGuard app_alive_;
    std::vector<Json> sent;
    int saves = 0;
    int deliveries = 0;
    bool merging = false;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

TEST_F(DirectoryTest, OpensOnTheReplyAndOnlyRaisesWhileOpen) {
    open();
    // Drops whatever opening the window sent, so that the next comparison sees the directory
    // request alone.
    sent.clear();
    frame_->on_user_directory();
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "user_directory"}}}));
    EXPECT_EQ(frame_->directory_dialog(), nullptr);  // nothing opens before the reply

    // The server's capabilities deny bots: the bot is gone from every tab.
    frame_->set_feature_caps({{"bots", {{"enabled", false}, {"can_use", false}}}});
    Json bot = record("robo");
    bot["is_bot"] = true;
    DirectoryDialog* d = reply({record("ann"), record("bo"), record("cy", false), bot});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetTitle(), "User Directory");
    ASSERT_EQ(d->notebook()->GetPageCount(), 4u);
    EXPECT_EQ(d->notebook()->GetPageText(3), "Admins");
    // Four records come in and three rows remain. The own row ends in "You", and the unlabelled
    // records carry the active server's name.
    EXPECT_EQ(rows_of(d, DirectoryTab::Everyone),
              (std::vector<std::string>{"ann  |  online  |  Home  |  You", "bo  |  online  |  Home", "cy  |  away  |  Home"}));
    // The control's own model must agree with the display map, or the list would draw a different
    // number of rows than the tab holds.
    EXPECT_EQ(static_cast<wxDataViewVirtualListModel*>(d->list(DirectoryTab::Everyone)->GetModel())->GetCount(), 3u);
    EXPECT_EQ(rows_of(d, DirectoryTab::Offline), (std::vector<std::string>{"cy  |  away  |  Home"}));
    test::check_keyboard_access(d);
    test::check_layout(d);

    // The own row disables the four actions.
    select_user(d, "ann", "Home");
    for (wxButton* b : {d->start_chat_button(), d->send_file_button(), d->block_button(), d->add_button()})
        EXPECT_FALSE(b->IsEnabled()) << b->GetLabel();

    // With the directory open, the same command sends no new request and keeps the same dialog
    // object.
    sent.clear();
    frame_->on_user_directory();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(frame_->directory_dialog(), d);

    // Escape closes it; the main window forgets it.
    d->SetFocus();
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    // The key event is handed straight to the dialog. The pointer is checked without pumping, so
    // the main window must drop it during the close itself.
    d->ProcessWindowEvent(escape);
    EXPECT_EQ(frame_->directory_dialog(), nullptr);
}

TEST_F(DirectoryTest, BlockAndAddFromTheDirectory) {
    open();
    DirectoryDialog* d = reply({record("bo"), record("cy")});
    select_user(d, "bo", "Home");
    EXPECT_EQ(d->block_button()->GetLabel(), "&Block");
    sent.clear();
    d->on_block_toggle();
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "block_contact"}, {"to", "bo"}}}));
    // No server answer is fed in before this line: the block shows as soon as the request is sent.
    EXPECT_EQ(d->block_button()->GetLabel(), "&Unblock");
    EXPECT_EQ(rows_of(d, DirectoryTab::Everyone)[0], "bo  |  online  |  Home  |  Blocked");
    EXPECT_EQ(frame_->contacts().contact_states().at("bo"), 1);  // the main window knows at once
    EXPECT_EQ(frame_->contacts().contacts()[0].blocked, 1);

    select_user(d, "cy", "Home");
    ASSERT_TRUE(d->add_button()->IsEnabled());
    sent.clear();
    d->on_add_to_contacts();
    EXPECT_EQ(sent, (std::vector<Json>{{{"action", "add_contact"}, {"to", "cy"}}}));
    // Adding works the other way round from blocking: the button shows a waiting label until
    // add_contact_success arrives, and only then does the row become a contact.
    EXPECT_EQ(d->add_button()->GetLabel(), "Adding...");
    frame_->on_session_message(
        line({{"action", "add_contact_success"}, {"contact", {{"user", "cy"}, {"online", true}, {"blocked", 0}}}}));
    EXPECT_EQ(rows_of(d, DirectoryTab::Everyone)[1], "cy  |  online  |  Home  |  Contact");
    EXPECT_EQ(d->add_button()->GetLabel(), "&Add to Contacts");
    // cy is a contact now, so there is nothing left to add, while blocking stays possible.
    EXPECT_FALSE(d->add_button()->IsEnabled());
    EXPECT_TRUE(d->block_button()->IsEnabled());
}

// Serves one directory fetch: sign-in, a pushed contact list, the directory.
void serve_directory(TestServer& server, const Json& users) {
    int c = server.wait_connection();
    server.wait_line(c, "login");
    server.send(c, {{"status", "ok"}});
    // Arrives before the directory is asked for. The fetch has to pass over it and still find the
    // directory reply that follows.
    server.send(c, {{"action", "contact_list"}, {"contacts", Json::array()}});
    server.wait_line(c, "user_directory");
    server.send(c, {{"action", "user_directory_response"}, {"users", users}});
    // Waiting for the logout makes sure the worker took the reply and ended its session in order.
    server.wait_line(c, "logout");
}

// Five rows are expected: ann and bo from Home, bo and dee from Far, and eve. The two rows named
// bo stay apart because their servers differ.
TEST_F(DirectoryTest, OtherServersMergeLabelledAndEachRowChatsOnItsServer) {
    TestServer far_server, near_server;
    Json entries = Json::array({server_entry_to_json(hooks_active()),
                                // The active server again, by another name and in capitals: not fetched.
                                {{"name", "Alias"}, {"host", "HOME.example"}, {"port", 2005}},
                                server_entry_to_json(entry_for(far_server, "Far")),
                                server_entry_to_json(entry_for(near_server, "Near"))});
    open(entries);
    DirectoryDialog* d = reply({record("bo"), record("ann")});
    ASSERT_TRUE(merging);
    serve_directory(far_server, {record("bo"), record("dee", false)});
    // The array is spelled out because a brace list with one object can be taken for the object
    // itself. eve's record brings its own label, which is shown instead of "Near".
    serve_directory(near_server, Json::array({record("eve", true, "Elsewhere")}));
    ASSERT_TRUE(test::pump_until([&] { return deliveries == 1; }));
    EXPECT_EQ(rows_of(d, DirectoryTab::Everyone),
              (std::vector<std::string>{"ann  |  online  |  Home  |  You", "bo  |  online  |  Home",
                                        "bo  |  online  |  Far", "dee  |  away  |  Far", "eve  |  online  |  Elsewhere"}));
    // Merging the same users again adds nothing.
    frame_->on_directory_users_merged({d->model().users()[2], d->model().users()[3]});
    EXPECT_EQ(d->model().users().size(), 5u);

    // The external row: only Start Chat, which opens the remote chat.
    select_user(d, "bo", "Far");
    EXPECT_TRUE(d->start_chat_button()->IsEnabled());
    EXPECT_EQ(d->start_chat_button()->GetToolTipText(), "Start chat with this user on their server.");
    EXPECT_FALSE(d->send_file_button()->IsEnabled());
    d->on_start_chat();
    // A remote chat is filed under "user @ server", so it cannot collide with the ordinary chat
    // filed under "bo".
    ChatDialog* remote = frame_->get_chat("bo @ Far");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->GetTitle(), "Chat with bo @ Far");
    EXPECT_TRUE(remote->is_remote_directory_chat());
    // The server last chosen for a user is remembered in the settings; starting the Home chat
    // below replaces "Far" with "Home".
    EXPECT_EQ(settings_.data()["directory_dm_defaults"], (Json{{"bo", "Far"}}));
    d->on_start_chat();  // found again, not made twice
    EXPECT_EQ(frame_->get_chat("bo @ Far"), remote);

    // The row of this server: the ordinary chat.
    select_user(d, "bo", "Home");
    d->on_start_chat();
    ASSERT_NE(frame_->get_chat("bo"), nullptr);
    EXPECT_FALSE(frame_->get_chat("bo")->is_remote_directory_chat());
    EXPECT_EQ(settings_.data()["directory_dm_defaults"], (Json{{"bo", "Home"}}));
    // Three chats were started but two saves are counted: Far, Far again, then Home. The repeat
    // left the remembered server as it was.
    EXPECT_EQ(saves, 2);

    // A server label that no configured entry has.
    select_user(d, "eve", "Elsewhere");
    // The expected dialog is answered with OK by the test hook, and the test fails if no message
    // dialog appears. The text in Describe labels the failure report; it is not compared with the
    // dialog's title.
    wxTEST_DIALOG(d->on_start_chat(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Server Not Found"));
    // Cross-server messaging switched off.
    settings_.set("allow_cross_server_directory_message", false);
    // The switch was changed while the directory was open; selecting a row makes the buttons
    // follow the new value.
    select_user(d, "dee", "Far");
    EXPECT_FALSE(d->start_chat_button()->IsEnabled());
    EXPECT_EQ(d->start_chat_button()->GetToolTipText(), DIRECTORY_CROSS_SERVER_DISABLED);
    // The handler checks the setting itself and explains the refusal, even when called past the
    // disabled button.
    wxTEST_DIALOG(d->on_start_chat(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Feature Disabled"));
}

// Two sessions in one test: the first has no password and starts no merge, so the far server is
// left waiting for the second, and the delivery count is still 0 when that one begins.
TEST_F(DirectoryTest, NoMergeWithoutAPasswordAndNothingDeliveredToAClosedWindow) {
    TestServer far_server;
    Json entries = Json::array({server_entry_to_json(hooks_active()), server_entry_to_json(entry_for(far_server, "Far"))});
    open(entries, "");  // a passkey session
    reply(Json::array({record("bo")}));
    EXPECT_FALSE(merging);

    // With a password: the window closes while the other server answers.
    frame_->directory_dialog()->Close();
    EXPECT_EQ(frame_->directory_dialog(), nullptr);
    TearDown();
    frame_ = nullptr;
    open(entries, "pw");
    DirectoryDialog* d = reply(Json::array({record("bo")}));
    ASSERT_TRUE(merging);
    // Closed before the far server is served, so the users are certain to arrive after the window
    // has gone.
    d->Close();
    serve_directory(far_server, Json::array({record("zed")}));
    ASSERT_TRUE(test::pump_until([&] { return deliveries == 1; }));
    EXPECT_EQ(frame_->directory_dialog(), nullptr);  // dropped, nothing opened
}

TEST_F(DirectoryTest, RemoteMessagesGoOutOffTheGuiThreadAndShowTheirOutcome) {
    TestServer far_server;
    open(Json::array({server_entry_to_json(hooks_active()), server_entry_to_json(entry_for(far_server, "Far"))}));
    // The session's reply already labels bo with "Far", so the row is there without help from the
    // merge.
    DirectoryDialog* d = reply(Json::array({record("bo", true, "Far")}));
    // Opening the directory also started a merge. Its connection must be served first, or the loop
    // below would take it for the first message's connection.
    serve_directory(far_server, Json::array());
    select_user(d, "bo", "Far");
    d->on_start_chat();
    ChatDialog* chat = frame_->get_chat("bo @ Far");
    ASSERT_NE(chat, nullptr);
    // Cleared once the chat is open, so the check after the loop covers the remote sends alone.
    sent.clear();

    // One send each: refused after sign-in, refused at sign-in, and accepted. `shown` is a part of
    // the new history row, and `kept` tells whether the typed text stays in the input.
    struct Case {
        Json login_reply;
        Json after_msg;  // null: nothing
        std::string shown;
        bool kept;
    } cases[] = {
        {{{"status", "ok"}},
         {{"action", "msg_failed"}, {"to", "bo"}, {"reason", "User is offline."}},
         "] Error: User is offline.",
         true},
        {{{"status", "error"}, {"reason", "Invalid username or password."}},
         nullptr,
         "] Error: Login failed on Far: Invalid username or password.",
         true},
        {{{"status", "ok"}}, nullptr, "] ann: hello bo", false},
    };
    for (const auto& c : cases) {
        chat->input_ctrl()->ChangeValue("hello bo");
        // The row count before sending is also the index of the row the send will add.
        std::size_t before = chat->history().rows().size();
        chat->on_send();
        // on_send returned while the other server has not even been reached.
        EXPECT_EQ(chat->history().rows().size(), before);
        int conn = far_server.wait_connection();
        far_server.wait_line(conn, "login");
        far_server.send(conn, c.login_reply);
        // After a refused sign-in no message line comes, so waiting for one would hang or fail the
        // case.
        if (c.login_reply["status"] == "ok") {
            Json msg = far_server.wait_line(conn, "msg")["obj"];
            EXPECT_EQ(msg["to"], "bo");
            EXPECT_EQ(msg["from"], "ann");
            if (!c.after_msg.is_null()) far_server.send(conn, c.after_msg);
        }
        // In the last case the server says nothing after the message, and that silence counts as
        // success. The longer limit leaves time for the worker to reach that conclusion.
        ASSERT_TRUE(test::pump_until([&] { return chat->history().rows().size() > before; }, 5s)) << c.shown;
        EXPECT_NE(chat->history_list()->GetString(static_cast<unsigned>(before)).utf8_string().find(c.shown),
                  std::string::npos)
            << chat->history_list()->GetString(static_cast<unsigned>(before));
        // A failed send leaves the text in place so the user can try again; a successful one
        // empties the input.
        EXPECT_EQ(chat->input_ctrl()->GetValue(), c.kept ? "hello bo" : "");
    }
    EXPECT_TRUE(sent.empty());  // nothing went on the session connection, no typing notice either

    // A remote chat carries text alone: files and calls are refused with a message.
    wxTEST_DIALOG(chat->on_send_file(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Feature Not Supported"));
    wxTEST_DIALOG(chat->on_place_call(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Feature Not Supported"));
}

}  // namespace
}  // namespace pellix
