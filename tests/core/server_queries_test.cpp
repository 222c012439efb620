/*
 * Checks the server queries in two layers. The first tests feed JSON straight into the formatting
 * and parsing functions; the later ones run the fetch functions against a TestServer, with replies
 * registered beforehand, and against a port where nothing listens any more. In the failing cases
 * shown, the caller gets fallback values, such as "Unreachable" and "Unknown", instead of an
 * error.
 */
#include "protocol/server_queries.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct UptimeCase {
    Json value;
    const char* expected;
};

class Uptime : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(Uptime, Formats) { EXPECT_EQ(_format_uptime(GetParam().value), GetParam().expected); }

// Units start at the largest one that is not zero and then run down to seconds: 90061 is 86400 +
// 3600 + 60 + 1, and 3600 still shows 0m 0s. A minus sign appears once, in front. The magnitude of
// INT64_MIN does not fit a signed 64-bit integer, so negating it in that type would overflow.
// Doubles beyond the range give "Unknown".
INSTANTIATE_TEST_SUITE_P(Table, Uptime,
                         ::testing::Values(UptimeCase{90061, "1d 1h 1m 1s"}, UptimeCase{3600, "1h 0m 0s"},
                                           UptimeCase{59, "59s"}, UptimeCase{86400, "1d 0h 0m 0s"},
                                           UptimeCase{"120", "2m 0s"}, UptimeCase{" 3 days ", "3 days"},
                                           UptimeCase{61.9, "1m 1s"}, UptimeCase{nullptr, "Unknown"},
                                           UptimeCase{"  ", "Unknown"}, UptimeCase{Json::array(), "Unknown"},
                                           // Numbers at and past the ends of 64 bits
                                           UptimeCase{-61, "-1m 1s"},
                                           UptimeCase{Json(INT64_MIN), "-106751991167300d 15h 30m 8s"},
                                           UptimeCase{Json(UINT64_MAX), "213503982334601d 7h 0m 15s"},
                                           UptimeCase{-1e300, "Unknown"}, UptimeCase{2e19, "Unknown"},
                                           UptimeCase{-9.2e18, "-106481481481481d 11h 33m 20s"}));

TEST(Snapshot, ReadsTheReplyAndSkipsZeroUptimes) {
    Json reply = {{"action", "server_info_response"}, {"online_users", 3}, {"total_users", "10"},
                  {"uptime", 0},   {"uptime_seconds", 61}};
    // The zero in uptime counts as no value, so uptime_seconds is used and 61 becomes "1m 1s".
    // Counts are kept as text whether they arrive as numbers or strings.
    auto s = snapshot_from_reply(reply);
    EXPECT_EQ(s.status, "Online");
    EXPECT_EQ(s.online_users, "3");
    EXPECT_EQ(s.online_admin_users, "Unknown");
    EXPECT_EQ(s.total_users, "10");
    EXPECT_EQ(s.uptime, "1m 1s");
    EXPECT_EQ(snapshot_from_reply({{"action", "server_info_response"}, {"uptime", 0}}).uptime, "Unknown");
    EXPECT_EQ(snapshot_from_reply({{"action", "error"}}).status, "Unreachable");
}

TEST(Welcome, EnabledOnlyWhenTheServerSaysSo) {
    auto w = welcome_from_reply({{"action", "welcome_info"}, {"pre_login", "Hi"}, {"post_login", "Bye"}});
    EXPECT_FALSE(w.enabled);  // no `enabled`: both texts are off
    EXPECT_EQ(w.pre_login, "Hi");
    w = welcome_from_reply({{"action", "welcome_info"}, {"enabled", true}, {"pre_login", "Hi"}});
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.post_login, "");
}

TEST(ServerQueries, AgainstALiveServer) {
    test::TestServer server;
    ServerEntry e{"Test", "localhost", server.port(), test::ca_file(), false};
    server.auto_reply("get_welcome", {{"action", "welcome_info"}, {"enabled", true}, {"pre_login", "Welcome!"}});
    server.auto_reply("server_info", {{"action", "server_info_response"}, {"online_users", 2}, {"uptime", 59}});
    auto w = fetch_server_welcome(&e);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.pre_login, "Welcome!");
    auto s = fetch_server_snapshot(&e);
    EXPECT_EQ(s.status, "Online");
    EXPECT_EQ(s.online_users, "2");
    EXPECT_EQ(s.uptime, "59s");

    // An error object is no answer.
    server.auto_reply("get_welcome", {{"status", "error"}, {"reason", "nope"}});
    EXPECT_FALSE(fetch_server_welcome(&e).enabled);
}

TEST(ServerQueries, UnreachableServerGivesTheFallbacks) {
    int port;
    {
        // The port number is copied out before the scope ends and destroys the server, so the
        // entry below names a port that was real a moment ago.
        test::TestServer gone;  // a port that just stopped listening
        port = gone.port();
    }
    ServerEntry e{"Gone", "127.0.0.1", port, test::ca_file(), false};
    auto s = fetch_server_snapshot(&e);
    EXPECT_EQ(s.status, "Unreachable");
    EXPECT_EQ(s.total_users, "Unknown");
    EXPECT_EQ(s.uptime, "Unknown");
    EXPECT_FALSE(fetch_server_welcome(&e).enabled);
}

}  // namespace
}  // namespace pellix
