// The credential store against a real Secret Service (gnome-keyring on the
// test session's private D-Bus), and without one.
#include "config/credentials.h"
#include "config/secret_service_backend.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes every call on, counting writes and remembering what was touched.
class RecordingBackend : public CredentialBackend {
public:
    // Takes shared ownership, so the fixture can keep its own handle on the same backend and read
    // from it without disturbing the counters.
    explicit RecordingBackend(std::shared_ptr<CredentialBackend> inner) : inner_(std::move(inner)) {}
    CredentialResult get(const std::string& service, const std::string& account) override {
        ++calls;
        return inner_->get(service, account);
    }
    CredentialResult set(const std::string& service, const std::string& account, const std::string& secret) override {
        ++calls;
        ++writes;
        // Noted before the inner call, so the entry is cleaned up later even when the write
        // reports an error. The set folds repeated writes of one entry together, and remove() does
        // not take an entry out again.
        touched.insert({service, account});
        return inner_->set(service, account, secret);
    }
    CredentialResult remove(const std::string& service, const std::string& account) override {
        ++calls;
        return inner_->remove(service, account);
    }
    // Counts gets, sets and removes together. Tests copy it before an operation and compare
    // afterwards to show that the keychain was left alone.
    int calls = 0;
    int writes = 0;
    std::set<std::pair<std::string, std::string>> touched;

private:
    std::shared_ptr<CredentialBackend> inner_;
};

// Puts a recording layer between the store and the real keyring. The store and put() go through
// that layer, while stored() and the clean-up use the real backend directly and so leave the
// counters unchanged. googletest builds a new fixture for each test, so the store's write cache
// and the console start out empty.
class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs. It then finds
        // no touched entries and does nothing.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs a Secret Service on a session D-Bus; DBUS_SESSION_BUS_ADDRESS is not set "
                            "(scripts/test.sh starts one)";
        }
        // Capitals and a per-process suffix: parallel test runs share the keyring.
        user_ = std::string("Tester") + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        // The set holds the service as well as the account, so passkey tokens are removed along
        // with passwords. Results are ignored because a test may already have deleted the entry
        // itself.
        for (const auto& [service, account] : keychain_->touched) real_->remove(service, account);
    }

    // Writes directly, outside the store (and its write cache).
    void put(const std::string& service, const std::string& account, const std::string& secret) {
        // The assertion returns from this helper alone; the calling test carries on after a failed
        // write. Going through the recording layer means the entry counts as a write and is
        // removed in TearDown.
        ASSERT_FALSE(keychain_->set(service, account, secret).error);
    }
    // An absent entry is a result with neither value nor error, so nullopt here means "not there",
    // while a keyring failure fails the test.
    std::optional<std::string> stored(const std::string& service, const std::string& account) {
        CredentialResult r = real_->get(service, account);
        EXPECT_FALSE(r.error) << *r.error;
        return r.value;
    }
    static Json settings_with(Json entries, const std::string& last, const std::string& primary = "") {
        return Json{{"server_entries", std::move(entries)}, {"last_server_name", last}, {"primary_server_name", primary}};
    }

    // Declaration order matters here: the recording layer is built from the real backend, and the
    // store from the recording layer, the console sink and the path. Members are initialised in
    // this order and destroyed in reverse.
    std::shared_ptr<CredentialBackend> real_ = std::make_shared<SecretServiceBackend>();
    std::shared_ptr<RecordingBackend> keychain_ = std::make_shared<RecordingBackend>(real_);
    std::vector<std::string> console_;
    std::string user_;
    // Every test names its servers, so client.conf is never needed.
    const fs::path conf_ = "no-such-client.conf";
    CredentialStore store_{keychain_, [this](const std::string& line) { console_.push_back(line); }, conf_};
};

TEST_F(CredentialStoreTest, HostsDifferingInCaseShareOneAccount) {
    ServerEntry upper{"Main", "Chat.Example.ORG", 2005, "", true};
    // Only the host is lowered: the capital T of the user name survives, and the server's name
    // "Main" plays no part in the account.
    EXPECT_EQ(credential_account(user_, upper), user_ + "@chat.example.org:2005");
    store_.sync_password(user_, "s3cret", true, upper);
    // This entry gives no port, yet finds the password saved for port 2005, so an omitted port has
    // to resolve to 2005.
    Json lower = settings_with(Json::array({{{"name", "Other name"}, {"host", "chat.example.org"}}}), "Other name");
    EXPECT_EQ(store_.load_password(user_, lower), "s3cret");
    EXPECT_EQ(stored(kPasswordService, user_ + "@chat.example.org:2005"), "s3cret");
    EXPECT_TRUE(console_.empty());
}

TEST_F(CredentialStoreTest, RememberOffDeletesOnlyTheServersPassword) {
    ServerEntry server{"S", "s.example", 2300, "", true};
    const std::string account = user_ + "@s.example:2300";
    // An entry under the bare user name, without a host. It must outlive the deletion below, which
    // concerns one server's account alone.
    put(kPasswordService, user_, "from-long-ago");
    store_.sync_password(user_, "pw", true, server);
    ASSERT_EQ(stored(kPasswordService, account), "pw");

    store_.sync_password(user_, "pw", false, server);
    EXPECT_EQ(stored(kPasswordService, account), std::nullopt);
    EXPECT_EQ(stored(kPasswordService, user_), "from-long-ago");
    // Remembered again with the same password: written again despite the earlier write.
    store_.sync_password(user_, "pw", true, server);
    // Turning remember off has to drop the cached password too. If the cache still held "pw", the
    // save just above would be skipped and the entry would stay deleted.
    EXPECT_EQ(stored(kPasswordService, account), "pw");
    EXPECT_TRUE(console_.empty());
}

TEST_F(CredentialStoreTest, WriteCacheWritesTheSamePasswordOnce) {
    ServerEntry server{"S", "cache.example", 2005, "", true};
    store_.sync_password(user_, "one", true, server);
    store_.sync_password(user_, "one", true, server);
    // The second identical save is answered from the cache. A different password gets past it, so
    // the count then goes to 2.
    EXPECT_EQ(keychain_->writes, 1);
    store_.sync_password(user_, "two", true, server);
    EXPECT_EQ(keychain_->writes, 2);
    EXPECT_EQ(stored(kPasswordService, credential_account(user_, server)), "two");
    // An empty password is never stored; it removes what is there.
    store_.sync_password(user_, "", true, server);
    // The count stays at 2 because the entry goes away through remove(), which the recording layer
    // does not count as a write.
    EXPECT_EQ(keychain_->writes, 2);
    EXPECT_EQ(stored(kPasswordService, credential_account(user_, server)), std::nullopt);
}

// Walks the lookup order in three steps: nothing stored gives an empty password, an entry under
// the bare user name is used as a fallback, and an entry for user, host and port wins over it once
// it exists.
TEST_F(CredentialStoreTest, BareUserNameIsReadWhenTheAccountHasNothing) {
    Json settings = settings_with(Json::array({{{"name", "S"}, {"host", "bare.example"}}}), "S");
    EXPECT_EQ(store_.load_password(user_, settings), "");
    put(kPasswordService, user_, "ancient");
    EXPECT_EQ(store_.load_password(user_, settings), "ancient");
    put(kPasswordService, user_ + "@bare.example:2005", "current");
    EXPECT_EQ(store_.load_password(user_, settings), "current");
    // No user name: nothing is asked.
    int calls = keychain_->calls;
    EXPECT_EQ(store_.load_password("", settings), "");
    EXPECT_EQ(keychain_->calls, calls);
}

TEST_F(CredentialStoreTest, LastServerIsLoadedAndSignInGetsItsOwnServersPassword) {
    Json settings = settings_with(
        Json::array({{{"name", "Home"}, {"host", "home.example"}, {"primary", true}}, {{"name", "Work"}, {"host", "work.example"}}}),
        "Work", "Home");
    put(kPasswordService, user_ + "@home.example:2005", "home-pw");
    put(kPasswordService, user_ + "@work.example:2005", "work-pw");
    // The two lookups choose differently from the same settings: load_password follows
    // last_server_name to Work, while the default entry resolves to the primary server, Home.
    // Mixing them up would send one server's password to the other.
    EXPECT_EQ(store_.load_password(user_, settings), "work-pw");
    ServerEntry sign_in_target = resolve_default_server_entry(settings, conf_);
    ASSERT_EQ(sign_in_target.name, "Home");
    EXPECT_EQ(store_.load_password_for(user_, sign_in_target, settings), "home-pw");
}

TEST_F(CredentialStoreTest, PasskeyTokens) {
    Json settings = settings_with(Json::array({{{"name", "S"}, {"host", "keys.example"}}}), "S");
    // This server is not listed in the settings. Passing it explicitly has to be enough to select
    // its account; calls without it use the last server, keys.example.
    ServerEntry other{"O", "Other.Example", 2400, "", false};

    EXPECT_TRUE(store_.store_passkey_token(user_, "tok-s", settings));
    EXPECT_TRUE(store_.store_passkey_token(user_, "tok-o", settings, other));
    EXPECT_EQ(store_.passkey_account(user_, settings, other), user_ + "@other.example:2400");
    EXPECT_EQ(store_.load_passkey_token(user_, settings), "tok-s");
    // A different name and a lower-case host still lead to the same token, because the account is
    // built from user, host and port.
    EXPECT_EQ(store_.load_passkey_token(user_, settings, ServerEntry{"X", "other.example", 2400, "", false}), "tok-o");
    EXPECT_EQ(stored(kPasswordService, user_ + "@keys.example:2005"), std::nullopt);  // a service of its own

    store_.delete_passkey_token(user_, settings, other);
    EXPECT_EQ(store_.load_passkey_token(user_, settings, other), "");
    store_.delete_passkey_token(user_, settings, other);  // nothing stored: nothing happens
    // The deletions for the other server must not reach the token of the last server.
    EXPECT_EQ(store_.load_passkey_token(user_, settings), "tok-s");
    EXPECT_TRUE(console_.empty());

    int calls = keychain_->calls;
    EXPECT_FALSE(store_.store_passkey_token("", "t", settings));
    EXPECT_EQ(store_.load_passkey_token("", settings), "");
    store_.delete_passkey_token("", settings);
    EXPECT_EQ(keychain_->calls, calls);
}

// Runs in a child process: points the session bus at `how`, then loads and
// saves through the real backend. Exits 0 when the load was empty, each save
// printed its message, and all of it finished within a few time limits.
[[noreturn]] void exercise_without_secret_service(const std::string& how) {
    // The process id keeps the directories of the child processes apart, so a socket left by one
    // case cannot be picked up by another.
    fs::path dir = fs::temp_directory_path() / ("pellix-nobus-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string socket_path = (dir / "bus").string();
    if (how == "silent bus") {
        // Accepts connections (in the backlog) and never says a word.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        // Once listen() succeeds, the kernel completes connections without an accept(), so the
        // client connects and then waits for an answer. The descriptor stays open until the
        // process exits. Exit code 2 separates a failed set-up from a failed check, which gives 1.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
            std::fprintf(stderr, "cannot set up the silent bus\n");
            std::_Exit(2);
        }
    }
    // Without an address, D-Bus clients may look for a socket named "bus" in XDG_RUNTIME_DIR or
    // start a bus through the X display. The runtime directory therefore points at a place with no
    // such socket, and DISPLAY is cleared. In the "nothing listening" case the address names a
    // socket that was not created.
    if (how == "no bus address") {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    } else {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);
    }
    ::unsetenv("DISPLAY");

    std::vector<std::string> lines;
    CredentialStore store(std::make_shared<SecretServiceBackend>(500ms),
                          [&lines](const std::string& line) { lines.push_back(line); }, dir / "client.conf");
    Json settings = {{"server_entries", Json::array({{{"name", "S"}, {"host", "s.example"}}})}, {"last_server_name", "S"}};
    auto start = std::chrono::steady_clock::now();
    std::string password = store.load_password("ann", settings);
    store.sync_password("ann", "pw", true, ServerEntry{"S", "s.example", 2005, "", true});
    store.sync_password("ann", "pw", true, ServerEntry{"S", "s.example", 2005, "", true});  // a failed write is not cached
    auto elapsed = std::chrono::steady_clock::now() - start;

    // Three operations must give three lines: one load error and two save errors. The second save
    // repeats the first one's password, so a cache filled by the failed write would leave only two
    // lines. rfind(text, 0) == 0 tests for a prefix.
    bool ok = password.empty() && lines.size() == 3 && lines[0].rfind("Keyring error (load): ", 0) == 0 &&
              lines[1].rfind("Keyring error (save): ", 0) == 0 && lines[2].rfind("Keyring error (save): ", 0) == 0 &&
              elapsed < 10s;
    // A bus that never answers: after the load's time-out the saves do not ask again.
    if (how == "silent bus") ok = ok && lines[2].find("not asked again") != std::string::npos;
    for (const auto& line : lines) std::fprintf(stderr, "console: %s\n", line.c_str());
    std::fprintf(stderr, "password '%s', %lld ms\n", password.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // Leaves at once, without running destructors or exit handlers, so the D-Bus library's state
    // cannot delay or change the exit code.
    std::_Exit(ok ? 0 : 1);
}

// A keychain that never answers in time: every call reports a time-out, as
// the Secret Service backend does when it gives up on a call.
class TimingOutBackend : public CredentialBackend {
public:
    CredentialResult get(const std::string&, const std::string&) override { return silence(); }
    CredentialResult set(const std::string&, const std::string&, const std::string&) override { return silence(); }
    CredentialResult remove(const std::string&, const std::string&) override { return silence(); }
    int calls = 0;

private:
    // Returns at once; the four seconds exist only in the message. The final true marks the error
    // as a time-out, which is what makes the store stop asking.
    CredentialResult silence() {
        ++calls;
        return CredentialResult{std::nullopt, "no answer within 4 seconds", true};
    }
};

TEST(CredentialStoreTimeOut, AKeychainThatTimedOutIsNotAskedAgain) {
    auto keychain = std::make_shared<TimingOutBackend>();
    std::vector<std::string> console;
    CredentialStore store(keychain, [&](const std::string& line) { console.push_back(line); }, "no-such-client.conf");
    Json settings = {{"server_entries", Json::array({{{"name", "S"}, {"host", "s.example"}}})}, {"last_server_name", "S"}};
    ServerEntry server{"S", "s.example", 2005, "", true};

    EXPECT_EQ(store.load_password("ann", settings), "");
    // One call, although a load can also fall back to the bare user name: after the time-out that
    // second lookup is not sent either.
    EXPECT_EQ(keychain->calls, 1);
    store.sync_password("ann", "pw", true, server);
    store.sync_password("ann", "pw", false, server);
    EXPECT_EQ(store.load_password_for("ann", server, settings), "");
    EXPECT_EQ(store.load_passkey_token("ann", settings), "");
    EXPECT_FALSE(store.store_passkey_token("ann", "token", settings));
    store.delete_passkey_token("ann", settings);
    // Six more operations, covering passwords and passkey tokens alike, leave the count at 1, so
    // the time-out holds for the whole store and not per service or account.
    EXPECT_EQ(keychain->calls, 1);

    // Every failure still reports itself (deletes stay silent).
    const std::vector<std::string> prefixes = {"Keyring error (load): no answer", "Keyring error (save): not asked again",
                                               "Keyring error (load): not asked again",
                                               "Keyring error (passkey load): not asked again",
                                               "Keyring error (passkey save): not asked again"};
    // Seven operations give five lines, since the password removal and the token deletion print
    // nothing. The sizes are asserted first because the loop indexes both vectors.
    ASSERT_EQ(console.size(), prefixes.size());
    for (size_t i = 0; i < prefixes.size(); ++i) EXPECT_EQ(console[i].rfind(prefixes[i], 0), 0u) << console[i];
}

// Uses no fixture, so it also runs where no session bus exists. The "threadsafe" style starts the
// test program anew for each child instead of continuing from a plain fork.
TEST(CredentialStoreWithoutService, LoadIsEmptyAndSaveReportsWithinTheLimit) {
    // A fresh process per case: the D-Bus client library keeps its session bus.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* how : {"nothing listening", "silent bus", "no bus address"}) {
        SCOPED_TRACE(how);
        EXPECT_EXIT(exercise_without_secret_service(how), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace pellix
