// The login dialog and the server manager as real windows.
#include "support/gui_helpers.h"
#include "support/test_server.h"
#include "config/user_settings.h"
#include "ui/account/login_dialog.h"
#include "ui/account/login_model.h"
#include "ui/account/server_manager_dialog.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// The label must match exactly, mnemonic mark included: "&Add / Update" is found and "Add /
// Update" is not.
wxButton* button(wxWindow* root, const wxString& label) {
    return test::find_child<wxButton>(root, [&](wxButton* b) { return b->GetLabel() == label; });
}

// Runs the button's handler directly, without a mouse, so it also works on a dialog that was never
// shown. The call returns once the handler has, including any message box the handler opens.
void click(wxButton* b) {
    ASSERT_NE(b, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
    ev.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(ev);
}

// Answers the next message box with OK after checking its text.
class ExpectMessage : public wxExpectModal<wxMessageDialog> {
public:
    explicit ExpectMessage(const wxString& message) : wxExpectModal<wxMessageDialog>(wxID_OK), message_(message) {
        // The description names this box in the failure report if the expected message never
        // appears.
        Describe(message);
    }

protected:
    // Stands in for showing the box. A wrong text is recorded as a failure but still answered with
    // OK, so the handler under test goes on and the test does not hang.
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage(), message_);
        return wxID_OK;
    }

private:
    wxString message_;
};

// Gives each test a live local server and settings with two entries for it. The dialogs are locals
// of the test bodies, so they are gone before the server member is destroyed.
class LoginDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replies are registered before any dialog exists, because a dialog asks for its previews
        // without being told to.
        server.auto_reply("get_welcome",
                          {{"action", "welcome_info"}, {"enabled", true}, {"pre_login", "Hello from test"}});
        server.auto_reply("server_info",
                          {{"action", "server_info_response"}, {"online_users", 4}, {"uptime", 3600}});
        Json entries = Json::array({server_entry_to_json({"Alpha", "localhost", server.port(), test::ca_file(), true}),
                                    server_entry_to_json({"Beta", "127.0.0.1", server.port(), test::ca_file(), false})});
        settings = UserSettings(Json{{"username", "ann"},
                                     {"remember", true},
                                     {"autologin", true},
                                     {"server_entries", entries},
                                     {"primary_server_name", "Alpha"},
                                     {"last_server_name", "Beta"}});
    }
    // Answers the passkey question with a fixed value instead of looking for a real one. The
    // lambda holds its own copy of the flag, so it stays valid after this function returns.
    LoginDialogServices services(bool has_passkey = false) {
        LoginDialogServices s;
        s.has_passkey = [has_passkey](const std::string&, const ServerEntry&) { return has_passkey; };
        s.limits.reply_timeout = 3s;
        return s;
    }
    test::TestServer server;
    UserSettings settings;
};

TEST_F(LoginDialogTest, ShowsTheLastServerAndItsPreview) {
    LoginDialog dialog(nullptr, settings, std::nullopt, services());
    auto* choice = test::find_child<wxChoice>(&dialog, [](wxChoice*) { return true; });
    ASSERT_NE(choice, nullptr);
    // Beta is shown although Alpha is the primary server: the last server used decides the
    // selection. The mark "[Primary]" stands between name and address, and on the primary entry.
    EXPECT_EQ(choice->GetStringSelection(), wxString::Format("Beta (127.0.0.1:%d)", server.port()));
    EXPECT_EQ(choice->GetString(0), wxString::Format("Alpha [Primary] (localhost:%d)", server.port()));
    // The previews arrive later through the event loop, so the text is complete only once none is
    // pending.
    ASSERT_TRUE(test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s));
    EXPECT_TRUE(dialog.welcome_text().StartsWith("Hello from test\n\nServer status: Online\nUsers online: 4"))
        << dialog.welcome_text();
    // The server reports 3600 seconds, which is 1 hour with no minutes or seconds left over.
    EXPECT_TRUE(dialog.welcome_text().Contains("Server uptime: 1h 0m 0s"));
}

TEST_F(LoginDialogTest, RememberCouplingAndPasskeyChecks) {
    LoginDialog dialog(nullptr, settings, std::nullopt, services(false));
    auto* remember = test::find_child<wxCheckBox>(&dialog, [](wxCheckBox* c) { return c->GetLabel() == "&Remember me"; });
    auto* autologin =
        test::find_child<wxCheckBox>(&dialog, [](wxCheckBox* c) { return c->GetLabel() == "Log in &automatically"; });
    ASSERT_TRUE(remember && autologin);
    EXPECT_TRUE(autologin->IsChecked());
    // Setting a check box from code sends no event, so the same hand-made event is processed after
    // each change to let the dialog react.
    remember->SetValue(false);
    wxCommandEvent ev(wxEVT_CHECKBOX, remember->GetId());
    remember->GetEventHandler()->ProcessEvent(ev);
    EXPECT_FALSE(autologin->IsChecked());
    EXPECT_FALSE(autologin->IsEnabled());
    remember->SetValue(true);
    remember->GetEventHandler()->ProcessEvent(ev);
    // Ticking "remember" again makes automatic login available but does not bring its tick back.
    // The user has to choose it anew.
    EXPECT_TRUE(autologin->IsEnabled());
    EXPECT_FALSE(autologin->IsChecked());

    // The user name is the first text field without the password style.
    auto* user = test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return !(t->GetWindowStyle() & wxTE_PASSWORD); });
    // Spaces alone count as no user name, so the dialog refuses before it asks about a passkey.
    user->SetValue("   ");
    wxTEST_DIALOG(click(button(&dialog, "Login with Pass&key")),
                  ExpectMessage("Username is required for passkey login."));
    user->SetValue("ann");
    // With a name given, the next check is reached: has_passkey answers false, and the other
    // message appears.
    wxTEST_DIALOG(click(button(&dialog, "Login with Pass&key")),
                  ExpectMessage("No passkey is saved for this user on the selected server."));
    EXPECT_FALSE(dialog.IsModal());
    test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s);
}

TEST_F(LoginDialogTest, PasswordBoxFollowsTheChosenServer) {
    settings.set("password", "beta-pw");  // loaded for the last server, Beta
    // The flag is shared so the lambda keeps it alive, and atomic so a lookup on another thread
    // could read it while the test changes it.
    auto alpha_stored = std::make_shared<std::atomic<bool>>(true);
    LoginDialogServices s = services();
    // Only Alpha ever gets an answer from this lookup. For Beta it returns an empty string, so
    // "beta-pw" below has to come from the loaded settings.
    s.remembered_password = [alpha_stored](const std::string& user, const ServerEntry& server, const Json&) {
        return user == "ann" && server.name == "Alpha" && *alpha_stored ? std::string("alpha-pw") : std::string();
    };
    LoginDialog dialog(nullptr, settings, std::nullopt, s);
    auto* choice = test::find_child<wxChoice>(&dialog, [](wxChoice*) { return true; });
    auto* password = test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return t->GetWindowStyle() & wxTE_PASSWORD; });
    ASSERT_TRUE(choice && password);
    // Chooses a server as a user would: selection, event, then a wait for the lookup that the
    // change starts. Reading the box earlier could still show the previous server's password.
    auto choose = [&](int index) {
        choice->SetSelection(index);
        wxCommandEvent ev(wxEVT_CHOICE, choice->GetId());
        ev.SetInt(index);
        choice->GetEventHandler()->ProcessEvent(ev);
        EXPECT_TRUE(test::pump_until([&] { return dialog.password_lookups_pending() == 0; }, 10s));
    };
    EXPECT_EQ(password->GetValue(), "beta-pw");
    choose(0);
    EXPECT_EQ(password->GetValue(), "alpha-pw");
    // The lookup has nothing for Beta, so this checks that the loaded password is kept for its own
    // server and returns to the box.
    choose(1);
    EXPECT_EQ(password->GetValue(), "beta-pw");
    *alpha_stored = false;
    // Alpha was answered once before. The empty box now shows that the dialog asks again on each
    // choice and does not reuse "alpha-pw" or leave Beta's password standing.
    choose(0);
    EXPECT_EQ(password->GetValue(), "");  // nothing remembered for Alpha
    test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s);
}

// A keychain whose lookups wait until the test lets them answer (or ten
// seconds pass: then they report a time-out, as the real one does after its
// limit).
class GatedKeychain : public CredentialBackend {
public:
    explicit GatedKeychain(std::map<std::string, std::string> items) : items_(std::move(items)) {}
    // Counts the call first, then blocks until open() is called. Waiting on the condition variable
    // gives up the mutex, so open() and waiting() can still enter from the test's thread.
    CredentialResult get(const std::string& service, const std::string& account) override {
        ++lookups;
        std::unique_lock lock(mutex_);
        ++waiting_;
        // The predicate also covers a gate that was opened before the lookup came: the wait then
        // returns at once. It is false just when the ten seconds ran out with the gate still
        // closed.
        bool let_go = released_.wait_for(lock, 10s, [this] { return open_; });
        --waiting_;
        if (!let_go) return CredentialResult{std::nullopt, "no answer", true};
        // Items are keyed as "service/account". An unknown key gives an empty result without an
        // error, unlike the time-out above.
        auto it = items_.find(service + "/" + account);
        return it == items_.end() ? CredentialResult{} : CredentialResult{it->second, std::nullopt};
    }
    CredentialResult set(const std::string&, const std::string&, const std::string&) override { return {}; }
    CredentialResult remove(const std::string&, const std::string&) override { return {}; }
    // The gate stays open from here on, so later lookups pass straight through and a second call
    // changes nothing.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    // Atomic because the test reads it without taking the mutex.
    std::atomic<int> lookups{0};

private:
    std::map<std::string, std::string> items_;
    std::mutex mutex_;
    std::condition_variable released_;
    // This flag and the counter below are read and written under mutex_.
    bool open_ = false;
    int waiting_ = 0;
};

// Start-up as the program does it: the settings loaded without the password,
// its lookup started beside the dialog, the dialog's password box fed by it.
TEST_F(LoginDialogTest, ReturningUsersDialogShowsBeforeTheKeychainAnswers) {
    // The process id in the name keeps two test runs on the same machine out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("pellix-login-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Has to equal the account that the store asks for, or the keychain finds nothing. With the
    // service in front it becomes the map key used below.
    const std::string account = "ann@127.0.0.1:" + std::to_string(server.port());  // Beta, the last server

    struct Case {
        const char* in_file;  // a password left in the settings file (an old or hand-edited one)
        const char* typed;    // typed into the box before the keychain answers
        const char* shown;
    };
    // The four rounds cross a file password with typing. An untouched box ends with the keychain's
    // "beta-pw", even over "old-secret". Once the user has typed, the late answer is dropped and
    // the box keeps its text.
    for (const Case& c : {Case{"", "", "beta-pw"}, Case{"", "typed", "typed"}, Case{"old-secret", "", "beta-pw"},
                          Case{"old-secret", "x", "old-secretx"}}) {
        SCOPED_TRACE(std::string(c.in_file) + "/" + c.typed);
        Json file = settings.data();
        file["password"] = c.in_file;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the settings are loaded from the file.
        std::ofstream(dir / "user_settings.json", std::ios::trunc) << dump_json(file);
        // Each round gets a new keychain with a closed gate and a lookup count of zero. The test
        // keeps its own pointer in order to open the gate later.
        auto keychain = std::make_shared<GatedKeychain>(
            std::map<std::string, std::string>{{"PellixMessenger/" + account, "beta-pw"}});
        CredentialStore store(keychain, nullptr, dir / "client.conf");
        SettingsContext context;
        context.settings_path = dir / "user_settings.json";
        context.client_conf = dir / "client.conf";
        // The context holds a plain pointer, so the store must outlive each lookup made through
        // it.
        context.credentials = &store;

        UserSettings loaded = load_user_config_without_password(context);
        // Made before the dialog and shared with its lookup service, so that the dialog can wait
        // for this one answer instead of asking the keychain a second time.
        auto pending = std::make_shared<const PendingPassword>(loaded, context);
        LoginDialogServices s = services();
        s.remembered_password = password_box_lookup(pending, store);
        // The round runs in a lambda so that a failing ASSERT leaves just the lambda. The dialog
        // is then destroyed and the clean-up below still runs, which a return from the test would
        // skip.
        [&] {
            LoginDialog dialog(nullptr, loaded, std::nullopt, s);
            auto* password =
                test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return t->GetWindowStyle() & wxTE_PASSWORD; });
            ASSERT_NE(password, nullptr);
            ASSERT_TRUE(test::show_and_point(&dialog));
            EXPECT_TRUE(keychain->waiting());  // on screen while the keychain has not answered
            // Loading without the password skips the keychain, not the file: "old-secret" is
            // already in the box at this point.
            EXPECT_EQ(password->GetValue(), c.in_file);
            if (*c.typed) {
                password->SetFocus();
                // The caret goes to the end so that typing appends: "old-secret" and "x" give
                // "old-secretx".
                password->SetInsertionPointEnd();
                test::pump_for(100ms);
                wxUIActionSimulator().Text(c.typed);
                ASSERT_TRUE(test::pump_until([&] { return password->GetValue() == std::string(c.in_file) + c.typed; }));
            }
            keychain->open();
            // Longer than the keychain's ten seconds, so even a lookup that times out is over
            // before this wait gives up.
            ASSERT_TRUE(test::pump_until([&] { return dialog.password_lookups_pending() == 0; }, 15s));
            EXPECT_EQ(password->GetValue(), c.shown);
            test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s);
        }();
        // The store goes with this round: its lookup must be over.
        keychain->open();
        // Waits for the lookup itself, since the store it uses is destroyed at the end of this
        // round.
        pending->wait();
        EXPECT_EQ(keychain->lookups, 1);  // one lookup served the start and the dialog
    }
    std::filesystem::remove_all(dir);
}

TEST_F(LoginDialogTest, ServerManagerReplacesByNameAndRefusesBadPorts) {
    ServerManagerDialog manager(nullptr, {{"Home", "h1", 2005, "", true}}, "Home");
    auto fields = std::vector<wxTextCtrl*>();
    test::find_child<wxTextCtrl>(&manager, [&](wxTextCtrl* t) {
        fields.push_back(t);
        return false;
    });
    ASSERT_EQ(fields.size(), 4u);  // name, host, port, CA file
    // Differs from the existing "Home" in case alone, to show that names are matched without
    // regard to case.
    fields[0]->SetValue("HOME");
    fields[1]->SetValue("h2");
    fields[2]->SetValue("abc");
    wxTEST_DIALOG(click(button(&manager, "&Add / Update")),
                  ExpectMessage("Port must be a valid number."));
    // After the refusal the name and host are still in their fields, so just the port has to be
    // changed. An empty port is accepted and ends up as 2005.
    fields[2]->SetValue("");
    click(button(&manager, "&Add / Update"));
    auto* list = test::find_child<wxListBox>(&manager, [](wxListBox*) { return true; });
    // One row means that the entry was replaced and not added. The row takes the new spelling and
    // host, and the primary mark follows the renamed entry.
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->GetString(0), "HOME [Primary]  |  h2:2005");
}

}  // namespace
}  // namespace pellix
