/*
 * Runs the reader and writer of client.conf against real files in a temporary directory. Server
 * sections become a list of entries, which is merged with the servers saved in the user's settings
 * and from which a default is resolved. Other tests cover the start-up target, the update sources
 * and the form values an administrator edits. Bad single values mostly fall back to defaults,
 * whereas a file with a repeated section is refused as a whole.
 */
#include "config/client_conf.h"

#include "build_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pellix {
namespace {

namespace fs = std::filesystem;

class ClientConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate
        // directories.
        dir_ = fs::temp_directory_path() / ("pellix-conf-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Only the path is set. Until write_conf is called the file does not exist, and some tests
        // rely on that.
        conf_ = dir_ / "client.conf";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the code under test opens it.
    void write_conf(const std::string& text) { std::ofstream(conf_, std::ios::binary) << text; }
    std::string read_conf() {
        std::ifstream in(conf_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    fs::path conf_;
};

// Builds an expected entry. The defaults match what a section with just a host should give: port
// 2005, not primary, no cafile.
ServerEntry entry(std::string name, std::string host, std::int64_t port = 2005, bool primary = false,
                  std::string cafile = "") {
    return ServerEntry{std::move(name), std::move(host), port, std::move(cafile), primary};
}

TEST_F(ClientConfTest, ServerSectionsBecomeEntriesInOrder) {
    // A plain [server] section without a name becomes "Default Server", and it is primary here
    // although no section says so. In the second file "2" claims that role, so Main does not get
    // it.
    write_conf("[server]\nhost = h1\n[updates]\nfeed_url = x\n[server: Backup]\nhost = h2\n");
    EXPECT_EQ(load_server_entries_from_client_conf(conf_),
              (std::vector<ServerEntry>{entry("Default Server", "h1", 2005, true), entry("Backup", "h2")}));

    write_conf(
        "[DEFAULT]\ncafile = /ca.pem\n"
        "[server 2]\nhost = h3\nport = 0\nprimary = YES\n"
        "[server:]\nport = abc\nprimary = maybe\n"
        "[serverless]\nhost = not-an-entry\n"
        "[server]\nname = Main\nhost = h1\nport = 2500\n"
        "[server 9]\nhost = H1\nport = 2500\nname = Copy of main\n");
    // The plain [server] comes first although it stands later in the file. Port 0 and "abc" become
    // 2005, "YES" counts as true and "maybe" as false, and [server:] gets a default name and host.
    // [server 9] is dropped because H1:2500 is the same server as Main, the case of the host being
    // ignored. The cafile from [DEFAULT] reaches all three entries.
    EXPECT_EQ(load_server_entries_from_client_conf(conf_),
              (std::vector<ServerEntry>{entry("Main", "h1", 2500, false, "/ca.pem"),
                                        entry("2", "h3", 2005, true, "/ca.pem"),
                                        entry("Server", build::kDefaultChatHost, 2005, false, "/ca.pem")}));
}

TEST_F(ClientConfTest, StartUpTarget) {
    // No file has been written yet, so this is the result for a missing one.
    ActiveServerConfig none = load_server_config(conf_);
    EXPECT_EQ(none.host, build::kDefaultChatHost);
    EXPECT_EQ(none.port, 2005);
    EXPECT_EQ(none.cafile, std::nullopt);
    EXPECT_TRUE(load_server_entries_from_client_conf(conf_).empty());

    // "31x" is not read as 31: a port with trailing characters is invalid as a whole and gives
    // 2005.
    write_conf("[server]\nhost = chat.example\nport = 31x\ncafile = /etc/ca.pem\n");
    ActiveServerConfig set = load_server_config(conf_);
    EXPECT_EQ(set.host, "chat.example");
    EXPECT_EQ(set.port, 2005);
    EXPECT_EQ(set.cafile, "/etc/ca.pem");
    write_conf("[server]\nport = 4100\n");
    EXPECT_EQ(load_server_config(conf_).port, 4100);
}

TEST_F(ClientConfTest, RefusedFileCountsAsMissing) {
    // The repeated section is [server], yet the update settings below are refused too, although
    // [updates] itself is well formed.
    write_conf("[server]\nhost = h1\n[server]\nhost = h2\n[updates]\npreferred_repo = a/b\n");
    EXPECT_TRUE(load_server_entries_from_client_conf(conf_).empty());
    EXPECT_EQ(load_server_config(conf_).host, build::kDefaultChatHost);
    EXPECT_EQ(read_client_conf_admin_values(conf_).host, build::kDefaultChatHost);
    // The update check reports the reason instead.
    std::string error;
    EXPECT_FALSE(load_update_settings(conf_, &error));
    EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

TEST(ServerMerge, ClientConfEntriesWinAndNamesAreRepaired) {
    std::vector<ServerEntry> file = {entry("Default Server", "chat.example", 2005, true)};
    // Must not show up in the result, because the other two sources already supply servers.
    ServerEntry fallback = entry("chat.example", "chat.example");
    struct Case {
        Json primary_name, last_name;
        std::string want_primary, want_last;
    };
    // A primary name that matches no remaining entry becomes "Default Server", and such a last
    // name becomes the primary name just settled. In the second case "Mine" has gone and the
    // primary is "Other", so the last name becomes "Other" as well.
    for (const Case& c : {Case{"Mine", "Other", "Default Server", "Other"},
                          Case{"Other", "Mine", "Other", "Other"},
                          Case{"", nullptr, "Default Server", "Default Server"},
                          Case{42, "Default Server", "Default Server", "Default Server"}}) {
        // "Mine" is the same server as the file's entry, despite the capitals and the port given
        // as text, so the file's version replaces it. The entry with a blank host is dropped.
        Json settings = {{"server_entries",
                          {{{"name", "Mine"}, {"host", "CHAT.EXAMPLE"}, {"port", "2005"}, {"primary", true}},
                           {{"name", "Other"}, {"host", "other"}, {"port", 7}},
                           {{"name", "No host"}, {"host", "  "}}}},
                         {"primary_server_name", c.primary_name},
                         {"last_server_name", c.last_name}};
        merge_server_entries(settings, file, fallback);
        // The primary flag stays on the file's entry even in the case where primary_server_name is
        // "Other".
        EXPECT_EQ(dedupe_server_entries(settings["server_entries"]),
                  (std::vector<ServerEntry>{entry("Default Server", "chat.example", 2005, true), entry("Other", "other", 7)}));
        EXPECT_EQ(settings["primary_server_name"], c.want_primary) << c.primary_name;
        EXPECT_EQ(settings["last_server_name"], c.want_last) << c.last_name;
    }
}

TEST(ServerMerge, FallbackWhenNothingIsConfigured) {
    // Entries that are not a list count as none, so the fallback becomes the only server. It is
    // passed in as not primary but stored as primary, and the saved name, which matches nothing,
    // is replaced by its name.
    Json settings = {{"server_entries", "not a list"}, {"primary_server_name", "Default Server"}};
    merge_server_entries(settings, {}, entry("fallback.example", "fallback.example"));
    EXPECT_EQ(settings["server_entries"],
              Json::parse(R"([{"name":"fallback.example","host":"fallback.example","port":2005,"cafile":"","primary":true}])"));
    EXPECT_EQ(settings["primary_server_name"], "fallback.example");
    EXPECT_EQ(settings["last_server_name"], "fallback.example");
}

TEST_F(ClientConfTest, DefaultEntryPrefersPrimaryThenLastThenFirst) {
    Json entries = {{{"name", "A"}, {"host", "a"}}, {{"name", "B"}, {"host", "b"}}, {{"name", "C"}, {"host", "c"}}};
    struct Case {
        Json primary, last;
        std::string want;
    };
    // The last name is consulted only if the primary name is empty or null. A primary name that is
    // given but not found leads straight to the first entry, so "Gone" with "C" gives A. Names are
    // case-sensitive: "b" does not find B.
    for (const Case& c : {Case{"B", "C", "B"}, Case{"", "C", "C"}, Case{nullptr, nullptr, "A"},
                          Case{"b", "C", "A"}, Case{"Gone", "C", "A"}}) {
        Json settings = {{"server_entries", entries}, {"primary_server_name", c.primary}, {"last_server_name", c.last}};
        EXPECT_EQ(resolve_default_server_entry(settings, conf_).name, c.want) << c.primary << " " << c.last;
    }
    write_conf("[server]\nhost = conf.example\nport = 9\n");
    // With no saved entries the target comes from the file. It is named after its host, not
    // "Default Server", and is not marked primary.
    EXPECT_EQ(resolve_default_server_entry(Json{{"server_entries", Json::array()}}, conf_),
              entry("conf.example", "conf.example", 9, false));
}

TEST_F(ClientConfTest, UpdateSources) {
    struct Case {
        const char* conf;
        UpdateSettings want;
    };
    const std::vector<std::string> defaults = {"Kestrune/PellixMessenger", "Dalmorin/PellixMessenger"};
    // Repositories without a slash, blanks and repeats are dropped, so "a/b, ,no-slash" adds
    // nothing to a preferred a/b. A fallback list that is missing or empty brings in the default
    // fallback, but one whose items are all dropped does not. An invalid preferred value gives way
    // to the default one.
    for (const Case& c : {
             Case{"", {"", defaults}},
             Case{"[updates]\nfeed_url =  https://feed.example/u.json \n", {"https://feed.example/u.json", defaults}},
             Case{"[updates]\npreferred_repo = a/b\nfallback_repos = a/b, ,no-slash\n", {"", {"a/b"}}},
             Case{"[updates]\npreferred_repo = a/b\nfallback_repos = a/b, ,a/b,c/d\n", {"", {"a/b", "c/d"}}},
             Case{"[updates]\npreferred_repo = nodash\nfallback_repos =\n", {"", defaults}},
             Case{"[updates]\npreferred_repo = x/y\n", {"", {"x/y", "Dalmorin/PellixMessenger"}}},
         }) {
        write_conf(c.conf);
        auto got = load_update_settings(conf_);
        // Has to stop the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(got) << c.conf;
        EXPECT_EQ(*got, c.want) << c.conf;
    }
}

TEST_F(ClientConfTest, AdminWriteKeepsOtherSectionsAndRefusesBadPorts) {
    // The spaces around host and port must be gone in the file. As no file exists yet, the write
    // creates it with both sections.
    ClientConfAdminValues values{" new.example ", " 4000 ", "", "", "a/b", "c/d"};
    ASSERT_EQ(write_client_conf_admin_values(values, conf_), std::nullopt);
    EXPECT_EQ(read_conf(),
              "[server]\nhost = new.example\nport = 4000\ncafile = \n\n"
              "[updates]\nfeed_url = \npreferred_repo = a/b\nfallback_repos = c/d\n\n");

    write_conf("# admin notes\n[server: Backup]\nhost = b.example\n[server]\nhost = old\nPrimary = yes\n");
    values.port = "+17";
    ASSERT_EQ(write_client_conf_admin_values(values, conf_), std::nullopt);
    // Writing rebuilds the file from its parsed content: other sections and unknown keys stay, but
    // the comment line is lost and "Primary" becomes lower case. The host is replaced in its
    // place, missing keys are added after the existing ones, and "+17" is stored as 17.
    EXPECT_EQ(read_conf(),
              "[server: Backup]\nhost = b.example\n\n"
              "[server]\nhost = new.example\nprimary = yes\nport = 17\ncafile = \n\n"
              "[updates]\nfeed_url = \npreferred_repo = a/b\nfallback_repos = c/d\n\n");

    const std::string before = read_conf();
    values.port = "abc";
    EXPECT_EQ(write_client_conf_admin_values(values, conf_), "Server port must be a valid number.");
    EXPECT_EQ(read_conf(), before);
    // A pasted line break would start another key: refused, the file kept.
    values.port = "4000";
    // Goes through the text fields by member pointer, breaking one at a time in a fresh copy, so a
    // refusal can be traced to that field. A lone carriage return is refused just like a newline.
    for (std::string ClientConfAdminValues::*field :
         {&ClientConfAdminValues::host, &ClientConfAdminValues::cafile, &ClientConfAdminValues::feed_url,
          &ClientConfAdminValues::preferred_repo, &ClientConfAdminValues::fallback_repos}) {
        ClientConfAdminValues broken = values;
        broken.*field = "x\rport = 1";
        EXPECT_EQ(write_client_conf_admin_values(broken, conf_), "A value cannot hold a line break.");
        broken.*field = "x\nhost = evil";
        EXPECT_EQ(write_client_conf_admin_values(broken, conf_), "A value cannot hold a line break.");
        EXPECT_EQ(read_conf(), before);
    }

    write_conf("[server]\n[server]\n");
    // The port is valid here, so the error comes from the repeated section already in the file,
    // which must be left exactly as it was.
    values.port = "1";
    EXPECT_NE(write_client_conf_admin_values(values, conf_), std::nullopt);
    EXPECT_EQ(read_conf(), "[server]\n[server]\n");
}

// The form shows values that would be in effect: the unreadable port appears as 2005, and the
// missing host and repositories appear as their defaults.
TEST_F(ClientConfTest, AdminValuesShowDefaultsForMissingKeys) {
    write_conf("[server]\nport = seven\n");
    ClientConfAdminValues v = read_client_conf_admin_values(conf_);
    EXPECT_EQ(v.host, build::kDefaultChatHost);
    EXPECT_EQ(v.port, "2005");
    EXPECT_EQ(v.preferred_repo, "Kestrune/PellixMessenger");
    EXPECT_EQ(v.fallback_repos, "Dalmorin/PellixMessenger");
}

}  // namespace
}  // namespace pellix
