/*
 * Loads, repairs, saves and migrates the user settings file and checks where the password beside
 * it ends up. A typical test writes JSON text to a temporary folder, has load_user_config turn it
 * into a UserSettings record, changes that record, saves it, and compares the file bytes, the
 * stored credentials and the console lines. SettingsContext ties the pieces together: it carries
 * the file paths, the credential store and the console callback that the functions under test work
 * with. In-memory backends stand behind the store, so no real keychain is involved. Tests that
 * inspect the effect of a store with its own writer thread wait for the pending writes first.
 */
#include "config/user_settings.h"

#include "build_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace pellix {
namespace {

namespace fs = std::filesystem;

// An in-memory keychain.
class MemoryBackend : public CredentialBackend {
public:
    // Counts the lookup before searching, so a miss counts as well. A miss is a default result,
    // carrying neither a secret nor an error, which the callers can tell from a failure.
    CredentialResult get(const std::string& service, const std::string& account) override {
        ++lookups;
        auto it = items.find({service, account});
        if (it == items.end()) return {};
        return CredentialResult{it->second, std::nullopt};
    }
    CredentialResult set(const std::string& service, const std::string& account, const std::string& secret) override {
        items[{service, account}] = secret;
        return {};
    }
    CredentialResult remove(const std::string& service, const std::string& account) override {
        items.erase({service, account});
        return {};
    }
    // Keyed by service and account. Tests seed and inspect it directly, which bypasses the lookup
    // counter.
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::atomic<int> lookups{0};
};

// A keychain whose first store hangs until the test lets go of it (or a few
// seconds pass) and then reports a time-out.
class HangingBackend : public CredentialBackend {
public:
    // Finds nothing and reports no error, but still counts, so an unexpected lookup would show up
    // in the total.
    CredentialResult get(const std::string&, const std::string&) override {
        ++calls;
        return {};
    }
    // The call is counted before the wait, and answered is set only after it, so a test can see
    // that a store is under way but unfinished. The predicate makes a release that came first
    // count too, and guards against spurious wake-ups. The five-second limit keeps a failing test
    // from blocking for good.
    CredentialResult set(const std::string&, const std::string&, const std::string&) override {
        ++calls;
        std::unique_lock lock(mutex_);
        let_go_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
        answered = true;
        return CredentialResult{std::nullopt, "no answer within 4 seconds", true};
    }
    CredentialResult remove(const std::string&, const std::string&) override {
        ++calls;
        return {};
    }
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then go to sleep. It stays set: a later store would not wait at all.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        let_go_.notify_all();
    }
    // Shared by all three operations, so a total of 1 means one store and no lookup or removal.
    std::atomic<int> calls{0};
    std::atomic<bool> answered{false};

private:
    std::mutex mutex_;
    std::condition_variable let_go_;
    bool released_ = false;
};

// Gives each test its own folder, a client.conf naming one host, an empty keychain and a context
// pointing at them. Tests may redirect the context's paths or store before they load or save.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests running in parallel out of each other's
        // folders. Removing the folder first clears what an aborted run with the same id may have
        // left.
        dir_ = fs::temp_directory_path() / ("pellix-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Only the host is configured. The port 2005 seen in the expected entries and account
        // names is therefore a default.
        write(dir_ / "client.conf", "[server]\nhost = chat.example.org\n");
        context_.settings_path = dir_ / "user_settings.json";
        context_.client_conf = dir_ / "client.conf";
        context_.credentials = &store_;
        // The context and store_ report into the same list, so a check that console_ is empty
        // covers messages from both.
        context_.console = [this](const std::string& line) { console_.push_back(line); };
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on. Binary mode keeps the bytes exactly as given.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // A file that cannot be opened reads as an empty string, not as an error.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    UserSettings two_servers(const std::string& for_a);
    // Replaces the settings file whole, so nothing from an earlier load in the same test carries
    // over through the file.
    UserSettings load_file(const std::string& text) {
        write(context_.settings_path, text);
        return load_user_config(context_);
    }
    UserSettings load_without_file() {
        fs::remove(context_.settings_path);
        return load_user_config(context_);
    }

    fs::path dir_;
    std::shared_ptr<MemoryBackend> keychain_ = std::make_shared<MemoryBackend>();
    std::vector<std::string> console_;
    // Must stay below keychain_ and console_: members are initialised in declaration order and
    // destroyed in reverse, and the store uses both.
    CredentialStore store_{keychain_, [this](const std::string& line) { console_.push_back(line); }, ""};
    SettingsContext context_;
};

// Written by hand from the file format: defaults in their order with the
// file's values laid over them, then the unknown key; no password members.
constexpr const char* kGolden = R"({
    "remember": false,
    "autologin": false,
    "autologin_mode": "password",
    "username": "zo\u00eb",
    "soundpack": "default",
    "default_soundpack": "default",
    "soundpack_base_url": "https://sounds.example/pellix/sounds",
    "log_submit_url": "https://logs.example/pellix/logs",
    "sound_volume": 55,
    "call_input_volume": 80,
    "call_output_volume": 80,
    "show_main_action_buttons": true,
    "chat_logging": {
        "Zo\u00eb": true
    },
    "server_entries": [
        {
            "name": "Default Server",
            "host": "chat.example.org",
            "port": 2005,
            "cafile": "",
            "primary": true
        }
    ],
    "last_server_name": "Default Server",
    "primary_server_name": "Default Server",
    "auto_open_received_files": true,
    "read_messages_aloud": false,
    "typing_indicators": true,
    "announce_typing": true,
    "enter_key_action": "send",
    "escape_main_action": "none",
    "double_escape_to_close_chat": true,
    "save_chat_history_default": false,
    "message_edit_window_seconds": 300,
    "message_undo_window_seconds": 15,
    "allow_cross_server_directory_message": true,
    "directory_dm_defaults": {},
    "incoming_popup_on_message": false,
    "incoming_alert_on_message": false,
    "passkey_ids": {},
    "future_key": [
        1,
        {
            "a": null
        },
        [],
        2.5,
        "\ud83d\ude00"
    ]
})";

TEST_F(UserSettingsTest, GoldenFileWithUnknownKeysAndNoPassword) {
    UserSettings s = load_file(
        "{\"username\": \"zo\xC3\xAB\", \"soundpack_base_url\": \"https://sounds.example/pellix/sounds\","
        " \"log_submit_url\": \"https://logs.example/pellix/logs\", \"chat_logging\": {\"Zo\xC3\xAB\": true},"
        " \"future_key\": [1, {\"a\": null}, [], 2.5, \"\xF0\x9F\x98\x80\"], \"sound_volume\": 55,"
        " \"password\": \"secret\", \"password_fallback\": \"c2VjcmV0\"}");
    EXPECT_EQ(s.text("password"), "secret");  // read like any other key
    save_user_config(s, context_);
    EXPECT_EQ(read(context_.settings_path), kGolden);
    // A second round trip changes nothing.
    save_user_config(load_user_config(context_), context_);
    EXPECT_EQ(read(context_.settings_path), kGolden);
    // Neither the unknown key nor the dropped password members are worth a message.
    EXPECT_TRUE(console_.empty());
    EXPECT_TRUE(keychain_->items.empty());  // remember is off
}

TEST_F(UserSettingsTest, RepairTable) {
    struct Case {
        const char* key;
        Json stored;
        Json loaded;
    };
    // Numbers are clamped at zero (-20 gives 0), cut to whole ones (12.7 gives 12) and read from
    // padded text (" 45 " gives 45); what is no number gives the default, 300 or 15. Flags go by
    // emptiness or zero, not by meaning, so "no" is true while "" and an empty array are false.
    // Unknown choices and values that should be objects but are not fall back to the default.
    const Case cases[] = {
        {"enter_key_action", "shout", "send"},
        {"enter_key_action", "", "send"},
        {"enter_key_action", 3, "send"},
        {"enter_key_action", "place_call", "place_call"},
        {"message_edit_window_seconds", -20, 0},
        {"message_edit_window_seconds", "abc", 300},
        {"message_edit_window_seconds", " 45 ", 45},
        {"message_edit_window_seconds", 12.7, 12},
        {"message_edit_window_seconds", nullptr, 300},
        {"message_undo_window_seconds", -1, 0},
        {"message_undo_window_seconds", "soon", 15},
        {"double_escape_to_close_chat", "", false},
        {"double_escape_to_close_chat", "no", true},
        {"incoming_popup_on_message", 1, true},
        {"incoming_alert_on_message", Json::array(), false},
        {"allow_cross_server_directory_message", 0, false},
        {"directory_dm_defaults", Json::array(), Json::object()},
        {"directory_dm_defaults", Json{{"ann", "Main"}}, Json{{"ann", "Main"}}},
        {"passkey_ids", "x", Json::object()},
        {"autologin_mode", "", "password"},
        {"autologin_mode", "magic", "password"},
        {"autologin_mode", "passkey", "passkey"},
    };
    for (const Case& c : cases) {
        // Each file holds just the one key, built through Json so that strings are quoted properly
        // and only the value itself can be at fault.
        UserSettings s = load_file(Json{{c.key, c.stored}}.dump());
        EXPECT_EQ(s.data()[c.key], c.loaded) << c.key << " stored as " << c.stored.dump();
    }
}

TEST_F(UserSettingsTest, BadValueAloneLoadsLikeNoFile) {
    // Compares the whole records: a repaired value leaves no trace elsewhere, and unlike an
    // unreadable file it is not reported.
    EXPECT_EQ(load_file(R"({"enter_key_action": "shout"})"), load_without_file());
    EXPECT_TRUE(console_.empty());
}

TEST_F(UserSettingsTest, UnusableFilesGiveDefaults) {
    const UserSettings defaults = load_without_file();
    // Besides broken syntax this covers valid JSON that is no object, an empty file, a trailing
    // comma and a byte that is not valid UTF-8.
    for (const char* text : {"not json", "[1, 2]", "\"text\"", "", "{\"a\": 1,}", "{\"bad\": \"\xFF\"}"}) {
        // Each load adds its own line, so the list is emptied to check for exactly one message per
        // text.
        console_.clear();
        EXPECT_EQ(load_file(text), defaults) << text;
        EXPECT_EQ(console_, std::vector<std::string>{"Could not load user_settings.json, using defaults."}) << text;
    }
}

TEST_F(UserSettingsTest, NothingConfiguredGivesOnePrimaryEntryForTheBuiltInHost) {
    // This file is never created, so no host comes from client.conf. The built-in host then serves
    // as the entry's name too, where a configured host gets "Default Server".
    context_.client_conf = dir_ / "missing.conf";
    UserSettings s = load_without_file();
    Json expected = Json::array(
        {{{"name", build::kDefaultChatHost}, {"host", build::kDefaultChatHost}, {"port", 2005}, {"cafile", ""}, {"primary", true}}});
    EXPECT_EQ(s.data()["server_entries"], expected);
    EXPECT_EQ(s.text("primary_server_name"), build::kDefaultChatHost);
    EXPECT_EQ(s.text("last_server_name"), build::kDefaultChatHost);
}

TEST_F(UserSettingsTest, PasswordFallbackMovesIntoTheStore) {
    // Accounts have the form user@host:port. The settings file lists no servers here, so host and
    // port come from client.conf and the default port.
    const std::string account = "Ann@chat.example.org:2005";
    // "p\u00e4ssw\u00f6rd" in Base64.
    const std::string file = R"({"remember": true, "username": "Ann", "password_fallback": "cMOkc3N3w7ZyZA=="})";
    UserSettings s = load_file(file);
    EXPECT_EQ(s.text("password"), "p\xC3\xA4ssw\xC3\xB6rd");

    save_user_config(s, context_);
    const std::string written = read(context_.settings_path);
    // The colon is part of the search because the bare word also occurs as the value of
    // autologin_mode.
    EXPECT_EQ(written.find("\"password\": "), std::string::npos);
    EXPECT_EQ(written.find("password_fallback"), std::string::npos);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces. Note that operator[] creates a missing entry, so an absent password would
    // compare as an empty string.
    EXPECT_EQ((keychain_->items[{"PellixMessenger", account}]), "p\xC3\xA4ssw\xC3\xB6rd");

    // The store wins over a fallback; a fallback that does not decode gives nothing.
    keychain_->items[{"PellixMessenger", account}] = "from-store";
    EXPECT_EQ(load_file(file).text("password"), "from-store");
    // Without this the stored password would win and the fallback would not be tried.
    keychain_->items.clear();
    EXPECT_EQ(load_file(R"({"remember": true, "username": "Ann", "password_fallback": "/w=="})").text("password"), "");
    // Without remember nothing is looked up or decoded.
    EXPECT_EQ(load_file(R"({"username": "Ann", "password_fallback": "cMOkc3N3w7ZyZA=="})").text("password"), "");
}

// Start-up loads the record without asking the store and looks the password
// up beside it, once: the answer is what load_user_config fills in.
TEST_F(UserSettingsTest, PasswordLookedUpApartIsWhatTheLoadFillsIn) {
    const std::string account = "Ann@chat.example.org:2005";
    const std::string remembered = R"({"remember": true, "username": "Ann", "password": ""})";
    const std::string with_fallback = R"({"remember": true, "username": "Ann", "password_fallback": "cMOkc3N3w7ZyZA=="})";
    struct Case {
        std::string file;
        std::map<std::pair<std::string, std::string>, std::string> stored;
        std::optional<std::string> password;
        int lookups;
    };
    // The counts show the search order: one lookup when user@host:port is found, a second for the
    // bare user name when it is not, and the fallback in the file only after both miss. With
    // remember off there is no lookup, even though a matching password is stored.
    const Case cases[] = {
        {remembered, {{{"PellixMessenger", account}, "from-store"}}, "from-store", 1},
        {remembered, {{{"PellixMessenger", "Ann"}, "ancient"}}, "ancient", 2},  // the old account form
        {with_fallback, {}, "p\xC3\xA4ssw\xC3\xB6rd", 2},
        {remembered, {}, std::nullopt, 2},
        {R"({"username": "Ann"})", {{{"PellixMessenger", account}, "from-store"}}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write(context_.settings_path, c.file);
        // The keychain is replaced and the counter reset for each case, so leftovers from the
        // previous one cannot satisfy it.
        keychain_->items = c.stored;
        keychain_->lookups = 0;
        UserSettings lazy = load_user_config_without_password(context_);
        EXPECT_EQ(keychain_->lookups, 0);
        EXPECT_EQ(lazy.text("password"), "");
        PendingPassword pending(lazy, context_);
        // No password is nullopt here, whereas the full load below turns the same outcome into an
        // empty string.
        EXPECT_EQ(pending.wait(), c.password);
        EXPECT_TRUE(pending.answered());
        // Has to be checked before the next line, because load_user_config makes lookups of its
        // own on the same counter.
        EXPECT_EQ(keychain_->lookups, c.lookups);
        EXPECT_EQ(load_user_config(context_).text("password"), c.password.value_or(""));
        // It answers for the user and the credential server only (host letter case aside).
        bool looked_up = c.lookups > 0;
        // User names are compared with letter case and ports exactly; the entry's name "x" plays
        // no part. If nothing was looked up, the answer belongs to nobody, not even the matching
        // user and server.
        EXPECT_EQ(pending.is_for("Ann", ServerEntry{"x", "Chat.Example.org", 2005, "", false}), looked_up);
        EXPECT_FALSE(pending.is_for("ann", ServerEntry{"x", "chat.example.org", 2005, "", false}));
        EXPECT_FALSE(pending.is_for("Ann", ServerEntry{"x", "chat.example.org", 2006, "", false}));
    }
}

TEST_F(UserSettingsTest, FailedWriteKeepsOldFileAndStillStoresPassword) {
    UserSettings s = load_without_file();
    s.set("username", "bob");
    s.set("remember", true);
    s.set("password", "pw");
    save_user_config(s, context_);
    const std::string before = read(context_.settings_path);

    // The folder disappears under the program: the write fails, nothing is left behind.
    context_.settings_path = dir_ / "gone" / "user_settings.json";
    s.set("password", "pw2");
    save_user_config(s, context_);
    ASSERT_EQ(console_.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // that leaves the system's own error text open.
    EXPECT_EQ(console_[0].rfind("Error saving settings file: ", 0), 0u) << console_[0];
    // The password goes to the store even though the settings file could not be written.
    EXPECT_EQ((keychain_->items[{"PellixMessenger", "bob@chat.example.org:2005"}]), "pw2");

    // Replacing a path that is a folder fails at the rename: no temporary file stays.
    fs::path blocked = dir_ / "blocked";
    // The parent folder exists here, so the failure comes later than in the case above, when the
    // finished text is to replace the target.
    fs::create_directories(blocked / "user_settings.json");
    context_.settings_path = blocked / "user_settings.json";
    save_user_config(s, context_);
    EXPECT_EQ(console_.size(), 2u);
    // The one remaining entry is the blocking folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);
    EXPECT_EQ(read(dir_ / "user_settings.json"), before);
}

// Primary server A, last used server B (named in upper case, as a user may
// type it), a password remembered for each; the record is loaded.
UserSettings UserSettingsTest::two_servers(const std::string& for_a) {
    // A lists no port and gets 2005. B's host is in upper case, yet its password is filed below
    // under the lower-case host, so loading finds it only if account names fold the host's case.
    const std::string file = R"({"remember": true, "username": "cy", "primary_server_name": "A",
        "last_server_name": "B", "server_entries": [{"name": "A", "host": "a.example"},
        {"name": "B", "host": "B.example", "port": 2100}]})";
    keychain_->items[{"PellixMessenger", "cy@a.example:2005"}] = for_a;
    keychain_->items[{"PellixMessenger", "cy@b.example:2100"}] = "for-b";
    return load_file(file);
}

TEST_F(UserSettingsTest, SignInPasswordBelongsToTheServerSignedInTo) {
    UserSettings s = two_servers("for-a");
    EXPECT_EQ(s.text("password"), "for-b");  // the last server's
    // Sign-in goes to the primary server, while the password in the record belongs to the last
    // used one. Handing s.text("password") to this target would send B's password to A.
    ServerEntry target = resolve_default_server_entry(s.data(), context_.client_conf);
    EXPECT_EQ(target.name, "A");
    EXPECT_EQ(remembered_password_for(s, target, context_), "for-a");
    // Set in memory and not saved: the keychain still says "for-b", so the next check shows that
    // the record wins for its own server.
    s.set("password", "typed-for-b");
    EXPECT_EQ(remembered_password_for(s, ServerEntry{"B", "b.EXAMPLE", 2100, "", false}, context_), "typed-for-b");
    keychain_->items.clear();
    // With nothing stored for A the answer is empty. B's password in the record is not used as a
    // substitute.
    EXPECT_EQ(remembered_password_for(s, target, context_), "");
}

TEST_F(UserSettingsTest, SavesNeverWaitForAHangingKeychain) {
    auto keychain = std::make_shared<HangingBackend>();
    // Declared before the store so that it outlives it, since the store's callback appends to this
    // list.
    std::vector<std::string> lines;  // written by the store's writer thread
    CredentialStore store(keychain, [&lines](const std::string& line) { lines.push_back(line); }, "", true);
    context_.credentials = &store;
    // Loaded while remember is off, so no lookup reaches the backend and the call count at the end
    // is the stores' alone.
    UserSettings s = load_without_file();
    s.set("username", "bob");
    s.set("remember", true);
    for (const char* password : {"one", "two", "three"}) {
        s.set("password", password);
        save_user_config(s, context_);
        // Back while the first store still hangs; the file is written already.
        EXPECT_FALSE(keychain->answered) << password;
        EXPECT_NE(read(context_.settings_path).find("\"username\": \"bob\""), std::string::npos);
    }
    keychain->release();
    // Must come before lines is read: the writer thread appends to it without a lock.
    ASSERT_TRUE(store.wait_for_writes(std::chrono::seconds(10)));
    // It timed out once and was not asked again for the later saves.
    EXPECT_EQ(keychain->calls, 1);
    // Three saves give three error lines from a single backend call, so the two later ones fail
    // without touching the keychain but are still reported.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_EQ(line.rfind("Keyring error (save): ", 0), 0u) << line;
}

TEST_F(UserSettingsTest, BareUserNamePasswordBelongsToTheCredentialServerOnly) {
    // B is the last server, so the credential server: a password filed under
    // the bare user name by an old version is B's, never A's.
    const std::string file = R"({"remember": true, "username": "cy", "primary_server_name": "A",
        "last_server_name": "B", "server_entries": [{"name": "A", "host": "a.example"},
        {"name": "B", "host": "b.example"}]})";
    keychain_->items[{"PellixMessenger", "cy"}] = "ancient";
    UserSettings s = load_file(file);
    EXPECT_EQ(s.text("password"), "ancient");
    ServerEntry a{"A", "a.example", 2005, "", true};
    ServerEntry b{"B", "B.example", 2005, "", false};
    // A is the primary server, but that does not entitle it to the bare-name password; being the
    // last used server does.
    EXPECT_EQ(remembered_password_for(s, a, context_), "");
    // The same rule one level down: the store itself needs the settings data to tell which server
    // is the credential server.
    EXPECT_EQ(store_.load_password_for("cy", a, s.data()), "");
    EXPECT_EQ(store_.load_password_for("cy", b, s.data()), "ancient");
}

// The main window's Server Manager can make another server the last one:
// the password in memory stays with the server it was remembered for.
TEST_F(UserSettingsTest, APasswordDoesNotFollowTheServerListToAnotherServer) {
    const std::string file = R"({"remember": true, "username": "cy", "last_server_name": "A",
        "server_entries": [{"name": "A", "host": "a.example"}, {"name": "B", "host": "b.example"}]})";
    UserSettings s = load_file(file);
    s.set("password", "for-a");
    // Taken before the edits, because the check below compares this server with the one the
    // changed record now points to.
    ServerEntry before = credential_server_entry(s.data(), context_.client_conf);

    s.set("primary_server_name", "B");  // the credential server stays A
    drop_password_of_moved_server(s, before, context_.client_conf);
    EXPECT_EQ(s.text("password"), "for-a");

    // Now the credential server moves from A to B, so the password in memory has to go; otherwise
    // the next save would file A's password under B.
    s.set("last_server_name", "B");
    drop_password_of_moved_server(s, before, context_.client_conf);
    EXPECT_EQ(s.text("password"), "");
    save_user_config(s, context_);
    ASSERT_TRUE(store_.wait_for_writes(std::chrono::seconds(10)));
    // Saving the emptied record must not have left anything under B's account.
    EXPECT_EQ(store_.load_password_for("cy", ServerEntry{"B", "b.example", 2005, "", false}, s.data()), "");
}

// Signed in to the primary server A while the last server used is B: a
// confirmed password change is A's alone, B keeps what it had.
TEST_F(UserSettingsTest, AChangedPasswordStaysWithTheServerSignedInTo) {
    UserSettings s = two_servers("old-a");
    ASSERT_EQ(s.text("password"), "for-b");
    const ServerEntry a{"A", "a.example", 2005, "", true};
    const ServerEntry b{"B", "b.example", 2100, "", false};

    // True means the password was kept somewhere. For A that is the store alone, as the record's
    // password belongs to B.
    EXPECT_TRUE(remember_changed_password(s, "cy", a, "new-a", context_));
    ASSERT_TRUE(store_.wait_for_writes(std::chrono::seconds(10)));
    EXPECT_EQ(s.text("password"), "for-b");
    EXPECT_EQ((keychain_->items[{"PellixMessenger", "cy@a.example:2005"}]), "new-a");
    EXPECT_EQ((keychain_->items[{"PellixMessenger", "cy@b.example:2100"}]), "for-b");

    // Signed in to B, the credential server: the in-memory password and B's entry.
    EXPECT_TRUE(remember_changed_password(s, "cy", b, "new-b", context_));
    // The store may finish writing later, so the entries are inspected only after this wait.
    ASSERT_TRUE(store_.wait_for_writes(std::chrono::seconds(10)));
    EXPECT_EQ(s.text("password"), "new-b");
    EXPECT_EQ((keychain_->items[{"PellixMessenger", "cy@b.example:2100"}]), "new-b");
    EXPECT_EQ((keychain_->items[{"PellixMessenger", "cy@a.example:2005"}]), "new-a");

    // Another user signed in here, or nothing remembered: nothing is kept.
    EXPECT_FALSE(remember_changed_password(s, "dee", b, "x", context_));
    s.set("remember", false);
    EXPECT_FALSE(remember_changed_password(s, "cy", b, "y", context_));
    EXPECT_EQ(s.text("password"), "new-b");
}

TEST_F(UserSettingsTest, MigrationMovesTheOldFileOnce) {
    fs::path legacy = dir_ / "program" / "user_settings.json";
    fs::create_directories(legacy.parent_path());
    auto console = [this](const std::string& line) { console_.push_back(line); };

    write(legacy, "{\"old\": 1}");
    write(context_.settings_path, "{\"new\": 1}");
    // An existing file at the new place wins: the old one is neither merged nor deleted, and
    // nothing is reported.
    migrate_user_settings(legacy, context_.settings_path, console);  // both exist: left alone
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_EQ(read(context_.settings_path), "{\"new\": 1}");
    EXPECT_TRUE(console_.empty());

    fs::remove(context_.settings_path);
    migrate_user_settings(legacy, context_.settings_path, console);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(read(context_.settings_path), "{\"old\": 1}");
    EXPECT_EQ(console_, std::vector<std::string>{"Migrated user_settings.json to " + context_.settings_path.string()});

    console_.clear();
    // The old file was moved away above, so a folder can take its name. Together with a target
    // folder that does not exist this makes the move fail, which must give one console line and no
    // exception.
    fs::create_directories(dir_ / "program" / "user_settings.json");
    migrate_user_settings(legacy, dir_ / "no-such-folder" / "user_settings.json", console);
    ASSERT_EQ(console_.size(), 1u);
    EXPECT_EQ(console_[0].rfind("Could not migrate settings: ", 0), 0u) << console_[0];
}

// A space inside the text is skipped, and reading ends at the first complete padding, so
// "cGE=cw==" gives just "pa". Missing or short padding and non-ASCII bytes are refused. The
// optional separates the two empty outcomes: "" decodes successfully to an empty string, while
// nullopt means the text was rejected.
TEST(Base64Text, LenientDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    for (const Case& c : {Case{"cGFzcw==", "pass"}, Case{"cGF zcw==", "pass"}, Case{"cGFzcw==trailing", "pass"},
                          Case{"cGE=cw==", "pa"}, Case{"w6Q=", "\xC3\xA4"}, Case{"", ""},
                          Case{"cGFzcw", std::nullopt}, Case{"cGFzcw=", std::nullopt}, Case{"c", std::nullopt},
                          Case{"/w==", std::nullopt}, Case{"cGFz\xC3\xA4", std::nullopt}}) {
        EXPECT_EQ(decode_base64_text(c.text), c.want) << c.text;
    }
}

}  // namespace
}  // namespace pellix
