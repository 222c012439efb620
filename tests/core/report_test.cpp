/*
 * Checks the upload of a diagnostic report from the outside: submit_logs runs against a local HTTP
 * server, and the tests inspect the recorded request and the returned SubmitResult. The fixture
 * fixes the clock and points the log path into a temporary directory, which makes file names and
 * timestamps predictable. A test that needs a known random part or log content sets it before
 * submitting. The last test calls the name and URL helpers directly.
 */
#include "diagnostics/report.h"

#include "build_config.h"
#include "diagnostics/event_log.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using namespace std::chrono;

// 2026-01-02T03:04:05.250000Z
const system_clock::time_point kWhen = system_clock::time_point(seconds(1767323045)) + milliseconds(250);

struct ReportFixture : testing::Test {
    test::HttpTestServer server;
    test::TempDir dir;
    ReportEnvironment env;
    int counter = 0;

    ReportFixture() {
        env.now = [] { return kWhen; };
        env.log_path = dir.path() / "pellix_client.log";
    }
    ReportSettings settings(const std::string& base) {
        ReportSettings s;
        s.log_submit_url = base;
        // The literal is split because a hex escape takes in all the hex digits that follow: c and
        // e would otherwise become part of \xaf. The two bytes are one non-ASCII character in
        // UTF-8.
        s.username = "al\xc3\xaf" "ce";
        s.server = "Home";
        return s;
    }
};

TEST_F(ReportFixture, UploadsTheDocumentWithOnePut) {
    dir.write("pellix_client.log", "{\"ts\": \"x\", \"level\": \"info\", \"message\": \"caf\xc3\xa9\"}\n");
    // Longer than needed on purpose of the check below: the file name uses the first eight digits,
    // 0123abcd, and drops the rest.
    env.random_hex = [] { return std::string("0123abcd99999999999999999999999"); };
    SubmitResult r = submit_logs(settings("  " + server.base_url() + "/pellix/logs//  "), "login_connection_error", env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"], "PUT");
    // Trailing slashes of the base are dropped: no double slash.
    EXPECT_EQ(reqs[0]["path"], "/pellix/logs/log-20260102T030405Z-0123abcd.json");
    EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(reqs[0]["headers"]["user-agent"], std::string("PellixMessenger/") + build::kVersionTag);
    EXPECT_EQ(reqs[0]["headers"]["x-pellix-client"], "desktop");
    std::string body = test::HttpTestServer::body_of(reqs[0]);
    std::string expected_start = std::string("{\"app\": \"Pellix Messenger\", \"version\": \"") + build::kVersionTag +
                                 "\", \"reason\": \"login_connection_error\", \"timestamp\": "
                                 "\"2026-01-02T03:04:05.250000Z\", \"username\": \"al\\u00efce\", \"server\": \"Home\", "
                                 "\"platform\": \"";
    // The comparison stops where the platform's value begins, because that value depends on the
    // machine running the test.
    EXPECT_EQ(body.substr(0, expected_start.size()), expected_start) << body;
    Json doc = Json::parse(body);
    EXPECT_EQ(doc["log_tail"], "{\"ts\": \"x\", \"level\": \"info\", \"message\": \"caf\xc3\xa9\"}\n");
    EXPECT_FALSE(doc["platform"].get<std::string>().empty());
}

TEST_F(ReportFixture, StatusDecidesSuccess) {
    struct Case {
        const char* prefix;
        bool ok;
        const char* error;
    } cases[] = {
        {"", true, ""},  // 201
        {"/_status/200", true, ""},
        {"/_status/500", false, "Server returned status 500"},
        {"/_status/404", false, "Server returned status 404"},
    };
    for (const auto& c : cases) {
        SubmitResult r = submit_logs(settings(server.base_url() + c.prefix + "/logs"), "manual_submit", env);
        EXPECT_EQ(r.ok, c.ok) << c.prefix;
        EXPECT_EQ(r.error, c.error) << c.prefix;
    }
}

TEST_F(ReportFixture, RedirectIsAnsweredStatusNotFollowed) {
    SubmitResult r = submit_logs(settings(server.base_url() + "/_redirect/elsewhere"), "manual_submit", env);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Server returned status 302");
    // Only the configured address got the report; the redirect target got nothing.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // name holds a random part.
    EXPECT_EQ(reqs[0]["path"].get<std::string>().rfind("/_redirect/elsewhere/log-", 0), 0u) << reqs[0]["path"];
}

TEST_F(ReportFixture, BlankBaseUrlMakesNoRequest) {
    // The last base shows that trimming and slash removal work together: " / " loses its spaces,
    // then its slash, and nothing is left.
    for (const char* base : {"", "   ", " / "}) {
        SubmitResult r = submit_logs(settings(base), "manual_submit", env);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Log submit URL is not configured.") << '"' << base << '"';
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportFixture, NetworkFailureGivesTheClientsError) {
    // Expects no listener on port 1 of the loopback address, so the attempt fails before there is
    // any HTTP status. The error must then be some text other than the status message.
    SubmitResult r = submit_logs(settings("http://127.0.0.1:1/logs"), "manual_submit", env);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find("Server returned"), std::string::npos);
}

TEST_F(ReportFixture, TwoReportsInOneSecondGetDifferentNames) {
    ASSERT_TRUE(submit_logs(settings(server.base_url()), "manual_submit", env).ok);
    ASSERT_TRUE(submit_logs(settings(server.base_url()), "manual_submit", env).ok);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0]["path"], reqs[1]["path"]);
    // The 22 characters are "/log-" (5), the timestamp (16) and the dash before the random part
    // (1).
    EXPECT_EQ(reqs[0]["path"].get<std::string>().substr(0, 22), "/log-20260102T030405Z-");
}

TEST_F(ReportFixture, CappedLogSendsExactlyItsLastBytes) {
    std::string log;
    for (int i = 0; log.size() < kEventLogCap; ++i) log += "{\"message\": \"event " + std::to_string(i) + "\"}\n";
    // The loop stops at or just past the cap, so the log is cut to exactly that size, possibly in
    // the middle of a line. The expected tail is counted in bytes and ignores line ends too.
    log.resize(kEventLogCap);
    dir.write("pellix_client.log", log);
    ASSERT_TRUE(submit_logs(settings(server.base_url()), "manual_submit", env).ok);
    Json doc = Json::parse(test::HttpTestServer::body_of(server.requests().at(0)));
    EXPECT_EQ(doc["log_tail"], log.substr(log.size() - kEventLogTail));
}

TEST(ReportParts, FileNameAndBaseUrl) {
    EXPECT_EQ(report_file_name(kWhen, "deadbeefcafe"), "log-20260102T030405Z-deadbeef.json");
    EXPECT_EQ(log_submit_base_url(std::string(" https://h.test/pellix/logs/// ")), "https://h.test/pellix/logs");
    EXPECT_EQ(log_submit_base_url(std::string("")), "");
}

}  // namespace
}  // namespace pellix
