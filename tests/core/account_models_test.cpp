/*
 * Tests the models behind the login dialog and the server manager without opening a window. A
 * LoginDialogModel works on the UserSettings object it is given, so the tests read that same
 * object back to see what a login request or a new server list wrote. The usual path is to build
 * the model from settings, pick a server, request a login and then apply its success or failure to
 * the settings. What keeps recurring is which server counts as primary, which as last used, and
 * whose password may be shown.
 */
#include "ui/account/login_model.h"
#include "ui/account/server_manager_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace pellix {
namespace {

// Port 2005 is the default that the expected lines below rely on whenever a test names no port.
ServerEntry entry(const std::string& name, const std::string& host, std::int64_t port = 2005, bool primary = false) {
    return {name, host, port, "", primary};
}

using Lines = std::vector<std::string>;

TEST(ServerManagerModel, AddUpdateDeleteAndPrimary) {
    // The second argument names the primary, so Work is marked although neither entry has its own
    // flag set.
    ServerManagerModel m({entry("Home", "h1"), entry("Work", "h2", 7000)}, "Work");
    EXPECT_EQ(m.lines(), (Lines{"Home  |  h1:2005", "Work [Primary]  |  h2:7000"}));

    // The same name in other letter case replaces the entry, with the typed case.
    EXPECT_EQ(m.add_or_update({" HOME ", "h3", "", ""}), std::nullopt);
    EXPECT_EQ(m.lines(), (Lines{"HOME  |  h3:2005", "Work [Primary]  |  h2:7000"}));
    // A new name for a host and port already listed drops out.
    EXPECT_EQ(m.add_or_update({"Copy", "H2", "7000", ""}), std::nullopt);
    // "H2" and "7000" are Work's address in other letter case, so Copy is not kept and the count
    // stays at two.
    EXPECT_EQ(m.entries().size(), 2u);

    // Refused input leaves the list alone: X never shows up in the checks that follow.
    EXPECT_EQ(m.add_or_update({"X", "h9", "abc", ""}), "Port must be a valid number.");
    EXPECT_EQ(m.add_or_update({"", "h9", "1", ""}), "Name and host are required.");
    EXPECT_EQ(m.add_or_update({"Neg", "h9", "-5", ""}), std::nullopt);  // a whole number, normalised
    // "-5" passes as a number but is no usable port, so the entry is stored with the default 2005.
    EXPECT_EQ(m.entries().back().port, 2005);

    m.remove(1);  // the primary: the first remaining entry becomes primary
    EXPECT_EQ(m.primary_server_name(), "HOME");
    // After the removal the list is HOME, Neg, so index 1 now means Neg.
    m.set_primary(1);
    EXPECT_EQ(m.get_primary_server_name(), "Neg");
    // Index 0 twice: the first call takes HOME, Neg moves up and the second call takes it. With
    // the list empty there is no primary name either.
    m.remove(0);
    m.remove(0);
    EXPECT_TRUE(m.get_entries().empty());
    EXPECT_EQ(m.get_primary_server_name(), "");
}

// Gives each test a settings object and a client.conf in a folder of its own, removed afterwards.
class LoginModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("pellix-login-" + std::to_string(::getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        conf_ = dir_ / "client.conf";
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(conf_) << "[server]\nhost = conf.example\nport = 4000\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Only the keys given are set. Defaults are not filled in here, so a test sees how the model
    // copes with absent settings.
    UserSettings settings(Json extra) {
        Json data = Json::object();
        for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
        return UserSettings(data);
    }
    std::filesystem::path dir_, conf_;
};

TEST_F(LoginModelTest, NoSavedServersUsesClientConf) {
    UserSettings s = settings(Json::object());
    LoginDialogModel m(s, conf_);
    // The host from the file serves as the entry's name as well, and the only entry is the
    // primary.
    EXPECT_EQ(m.server_choice_lines(), Lines{"conf.example [Primary] (conf.example:4000)"});
    EXPECT_EQ(m.populate_selection(), 0u);
}

TEST_F(LoginModelTest, LastServerIsSelectedOverThePrimaryAndMarksFollow) {
    Json entries = Json::array({server_entry_to_json(entry("A", "a")), server_entry_to_json(entry("B", "b", 1, true))});
    // Three hints that disagree: the primary name matches no entry, B carries the flag, and A was
    // used last.
    UserSettings s = settings({{"server_entries", entries}, {"primary_server_name", "gone"}, {"last_server_name", "A"}});
    LoginDialogModel m(s, conf_);
    EXPECT_EQ(m.primary_server_name(), "B");  // the flagged entry replaces a stale name
    // The last server beats the primary: A at index 0 is chosen although B is the primary.
    EXPECT_EQ(m.populate_selection(), 0u);
    EXPECT_EQ(m.set_selected_as_primary(), "A is now your default server.");
    // The mark moves from B to A at once, while the selection stays where it was.
    EXPECT_EQ(m.server_choice_lines(), (Lines{"A [Primary] (a:2005)", "B (b:1)"}));
    EXPECT_EQ(m.selected_index(), 0u);
    s.set("last_server_name", "");
    // Index 0 again, but for another reason: A became the primary a few steps above.
    EXPECT_EQ(m.populate_selection(), 0u);  // empty: the primary
}

TEST_F(LoginModelTest, RememberCouplingAndLoginChecks) {
    // Automatic login is stored as on while remembering is off. The second rules the first out,
    // and the saved password is not shown either.
    UserSettings s = settings({{"remember", false}, {"autologin", true}, {"password", "pw"}, {"username", "ann"}});
    LoginDialogModel m(s, conf_);
    EXPECT_FALSE(m.initial_autologin());
    EXPECT_EQ(m.initial_password(), "");
    EXPECT_EQ(m.request_password_login("ann", "", true, true), "Username and password cannot be empty.");
    EXPECT_EQ(m.request_password_login("   ", "pw", true, false), std::nullopt);  // spaces are a name here
    // These answer whether a passkey exists for a user on a server. The blank name is tried with
    // the one that says yes, so that its refusal cannot come from a missing passkey.
    auto none = [](const std::string&, const ServerEntry&) { return false; };
    auto some = [](const std::string&, const ServerEntry&) { return true; };
    EXPECT_EQ(m.request_passkey_login("   ", true, false, some)->message, "Username is required for passkey login.");
    EXPECT_EQ(m.request_passkey_login("ann", true, false, none)->title, "Passkey Not Found");
    EXPECT_EQ(m.request_passkey_login(" ann ", true, true, some), std::nullopt);
    // The passkey path trims the name, " ann " to "ann", while the password path above takes even
    // spaces as a name.
    EXPECT_EQ(m.username, "ann");
    EXPECT_EQ(m.login_mode, "passkey");
    // The accepted request already records the server, before any login has succeeded.
    EXPECT_EQ(s.text("last_server_name"), "conf.example");
}

TEST_F(LoginModelTest, PasswordBoxHoldsOnlyTheSelectedServersPassword) {
    // The record's password was loaded for A, the last server.
    Json entries = Json::array({server_entry_to_json(entry("A", "a")), server_entry_to_json(entry("B", "b", 2100))});
    UserSettings s = settings({{"remember", true}, {"username", "ann"}, {"password", "a-pw"},
                               {"server_entries", entries}, {"last_server_name", "A"}});
    std::map<std::string, std::string> stored;
    Lines asked;
    // Plays the credential store and notes each account it is asked for, so a case can check that
    // the store was left alone. An empty string means nothing is stored.
    auto lookup = [&](const std::string& user, const ServerEntry& server) {
        asked.push_back(credential_account(user, server));
        // Counting first matters, since operator[] would add an empty entry for an unknown
        // account.
        return stored.count(asked.back()) ? stored[asked.back()] : std::string();
    };
    struct Case {
        bool remember;
        size_t select;
        const char* stored_for_b;  // nullptr: nothing stored
        std::string want;
        Lines asked;
        const char* stored_for_a = nullptr;
    } cases[] = {
        // The record's own password shows until the store answers, and
        // stays when the store has none ...
        {true, 0, "b-pw", "a-pw", {"ann@a:2005"}},
        // ... but what the store remembers wins over it (the record's may be
        // a stale one left in the settings file).
        {true, 0, "b-pw", "a-stored", {"ann@a:2005"}, "a-stored"},
        {true, 1, "b-pw", "b-pw", {"ann@b:2100"}},
        {true, 1, nullptr, "", {"ann@b:2100"}},  // nothing remembered there: the box is cleared
        {false, 0, "b-pw", "", {}},
        {false, 1, "b-pw", "", {}},
    };
    // The cases share one settings object and one store, so both are set afresh before the model
    // is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "remember " << c.remember << ", server " << c.select);
        s.set("remember", c.remember);
        stored.clear();
        if (c.stored_for_b) stored["ann@b:2100"] = c.stored_for_b;
        if (c.stored_for_a) stored["ann@a:2005"] = c.stored_for_a;
        asked.clear();
        LoginDialogModel m(s, conf_);
        m.populate_selection();
        // Index 0 keeps A, the last server; index 1 moves to B, whose password is not the one in
        // the record.
        m.select(c.select);
        EXPECT_EQ(m.password_for_selected(lookup), c.want);
        // With remembering off the store must not be asked at all, which the empty list of
        // accounts proves.
        EXPECT_EQ(asked, c.asked);
    }

    // A sign-in to B that fails leaves B as the last server: the next dialog
    // must not offer A's password for it.
    s.set("remember", true);
    stored = {{"ann@b:2100", "b-pw"}};
    LoginDialogModel first(s, conf_);
    first.populate_selection();
    first.select(1);
    // The request alone makes B the last server; no login success is applied here, just as after a
    // failed sign-in.
    ASSERT_EQ(first.request_password_login("ann", "typed", true, true), std::nullopt);
    LoginDialogModel next(s, conf_);
    EXPECT_EQ(next.populate_selection(), 1u);
    // Empty until the store is asked; only the lookup for ann@b:2100 may fill the box.
    EXPECT_EQ(next.initial_password(), "");
    EXPECT_EQ(next.password_for_selected(lookup), "b-pw");
}

TEST_F(LoginModelTest, PrimaryFlagsAndSettingsAfterLogin) {
    // The flag says A and the stored name says B. B exists, so the name wins, whereas a name
    // without an entry gives way to the flag.
    Json entries = Json::array({server_entry_to_json(entry("A", "a", 1, true)), server_entry_to_json(entry("B", "b"))});
    UserSettings s = settings({{"server_entries", entries}, {"primary_server_name", "B"}});
    LoginDialogModel m(s, conf_);
    m.select(0);
    ASSERT_EQ(m.request_password_login("ann", "pw", false, true), std::nullopt);
    // Checked before the login success is applied: the flags have been brought in line with the
    // name by then.
    EXPECT_FALSE(s.data()["server_entries"][0]["primary"].get<bool>());
    EXPECT_TRUE(s.data()["server_entries"][1]["primary"].get<bool>());
    apply_login_success(s, m);
    EXPECT_EQ(s.text("username"), "");  // remember off clears the name too
    // Automatic login was asked for in the request, but without remembering it is not kept.
    EXPECT_FALSE(s.flag("autologin"));
    EXPECT_EQ(s.text("last_server_name"), "A");
}

TEST_F(LoginModelTest, ServerManagerResultAndAutologinRules) {
    UserSettings s = settings(Json::object());
    LoginDialogModel m(s, conf_);
    EXPECT_EQ(m.apply_server_manager({}, ""), "At least one server entry is required.");
    // No entry is called "missing", so N becomes the primary and also the last server.
    EXPECT_EQ(m.apply_server_manager({entry("N", "n")}, "missing"), std::nullopt);
    EXPECT_EQ(m.primary_server_name(), "N");
    EXPECT_EQ(s.text("last_server_name"), "N");

    UserSettings a = settings({{"autologin", true}, {"username", "ann"}});
    EXPECT_TRUE(should_autologin(a, false));
    EXPECT_FALSE(should_autologin(a, true));  // an invite always shows the dialog
    // A connection error says nothing about the password, so automatic login stays on. Only a
    // refusal of the credentials turns it off, and the text is matched without regard to letter
    // case.
    apply_autologin_failure(a, "Connection refused");
    EXPECT_TRUE(a.flag("autologin"));
    apply_autologin_failure(a, "INVALID Credentials for ann");
    EXPECT_FALSE(a.flag("autologin"));
}

TEST_F(LoginModelTest, NewAccountStartsFromFreshSettings) {
    Json entries = Json::array({server_entry_to_json(entry("A", "a", 1, true))});
    UserSettings s = settings({{"server_entries", entries}, {"status", "away"}, {"soundpack", "retro"}});
    LoginDialogModel m(s, conf_);
    m.populate_selection();
    // The old settings are not passed in; the server comes from the model's selection, and so "A"
    // is the last server below.
    UserSettings fresh = settings_after_new_account({}, "newbie", "pw", m);
    EXPECT_EQ(fresh.text("username"), "newbie");
    EXPECT_EQ(fresh.text("password"), "pw");
    EXPECT_TRUE(fresh.flag("remember"));
    EXPECT_TRUE(fresh.flag("autologin"));
    EXPECT_EQ(fresh.text("soundpack"), "default");
    EXPECT_EQ(fresh.text("last_server_name"), "A");
    // Everything else is back at its default, not carried over.
    EXPECT_EQ(fresh.text("status"), default_user_settings({}).text("status"));
    // Guards the check above: if the default were "away" too, that comparison would pass without
    // proving anything.
    EXPECT_NE(fresh.text("status"), "away");
}

TEST(WelcomePreview, FallbackTexts) {
    std::string text = welcome_preview_text(WelcomeInfo{}, ServerSnapshot{});
    EXPECT_EQ(text,
              "Welcome to Pellix Messenger.\n\nServer status: Unreachable\nUsers online: Unknown\nAdmins online: "
              "Unknown\nTotal users: Unknown\nServer uptime: Unknown\n\nConnection help: Use Manage Servers to add "
              "more servers. Set one as Primary for default login. You can switch servers any time from this menu.");
    WelcomeInfo w;
    w.enabled = true;
    w.pre_login = "  Hello!  ";
    // The enabled greeting replaces the standard one and is trimmed: six characters of "Hello!"
    // and two line breaks make the eight compared.
    EXPECT_EQ(welcome_preview_text(w, ServerSnapshot{}).substr(0, 8), "Hello!\n\n");
}

}  // namespace
}  // namespace pellix
