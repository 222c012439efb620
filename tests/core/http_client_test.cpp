/*
 * Runs the HTTP client functions against a test server and looks at both ends: the HttpResult the
 * caller gets and the requests the server recorded. The results fall into two kinds of failure,
 * which the tests keep apart: an answer with an error status, and no answer at all with an error
 * text. Download tests also check the file on disk. One test watches the process's memory map to
 * see when libcurl is loaded.
 */
#include "platform/http_client.h"

#include "support/http_test_server.h"
#include "support/test_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace pellix {
namespace {

using test::read_file;

using test::HttpTestServer;
using namespace std::chrono_literals;

TEST(HttpClient, GetReturnsBodyAndSendsHeaders) {
    HttpTestServer server;
    server.write("a/b.txt", "hello body");
    HttpOptions opt;
    opt.headers = {{"X-Pellix-Client", "desktop"}, {"User-Agent", "PellixMessenger/test"}};
    HttpResult r = http_get(server.base_url() + "/a/b.txt", opt);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "hello body");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The server's record holds header names in lower case, whatever spelling the client was
    // given.
    EXPECT_EQ(reqs[0]["headers"]["x-pellix-client"], "desktop");
    EXPECT_EQ(reqs[0]["headers"]["user-agent"], "PellixMessenger/test");
}

TEST(HttpClient, HeaderWithLineBreakIsNotSent) {
    HttpTestServer server;
    server.write("x", "x");
    HttpOptions opt;
    // Copied as it stands, the line break would end the X-A line and start a second header named
    // X-Injected. The whole X-A header is dropped instead, while X-B and the request itself still
    // go out.
    opt.headers = {{"X-A", "one\r\nX-Injected: yes"}, {"X-B", "two"}};
    ASSERT_TRUE(http_get(server.base_url() + "/x", opt).ok());
    auto h = server.requests().at(0)["headers"];
    EXPECT_FALSE(h.contains("x-injected"));
    EXPECT_FALSE(h.contains("x-a"));
    EXPECT_EQ(h["x-b"], "two");
}

TEST(HttpClient, StatusesAndRedirects) {
    HttpTestServer server;
    server.write("target.txt", "arrived");

    HttpResult missing = http_get(server.base_url() + "/nothing-here");
    // A 404 is still an answer: answered is true and only ok() is false.
    EXPECT_TRUE(missing.answered);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.ok());

    // With default options a redirect is followed, so the result is that of the target.
    HttpResult followed = http_get(server.base_url() + "/_redirect/target.txt");
    ASSERT_TRUE(followed.ok()) << followed.error;
    EXPECT_EQ(followed.body, "arrived");

    HttpOptions no_follow;
    no_follow.follow_redirects = false;
    HttpResult held = http_get(server.base_url() + "/_redirect/target.txt", no_follow);
    // With following turned off, the redirect itself is the result.
    EXPECT_EQ(held.status, 302);
}

// Linux lists the files mapped into the process in this text file. The search string starts with a
// slash and stops before any version suffix, so a name such as libcurl.so.4 matches in any folder.
// If the list cannot be opened, the answer is false.
bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl.so") != std::string::npos) return true;
    }
    return false;
}

// libcurl and its libraries are mapped only while a request runs, and stay
// while any of several overlapping requests does. Run in a fresh process, so
// nothing was loaded before.
TEST(HttpClientDeathTest, LibcurlIsLoadedOnlyWhileRequestsRun) {
    // This style starts the test program anew for the child instead of only forking, so the child
    // does not inherit libraries loaded by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The slow answer is held for about 600 ms and the quick download starts after about 100 ms,
    // so the quick one should finish while the slow one still runs. That is why libcurl must still
    // be mapped at after_quick and gone only after the join. The child reports everything in one
    // line on stderr, which EXPECT_EXIT matches together with the exit code.
    EXPECT_EXIT(
        {
            bool before = libcurl_mapped();
            HttpTestServer server;
            server.write("slow.txt", "slow");
            server.write("quick.txt", "quick");
            std::atomic<bool> slow_started{false};
            HttpResult slow;
            std::thread slow_request([&] {
                HttpOptions opt;
                // Set just before the call, not once the request is under way, which is why the
                // main thread sleeps a little longer after seeing it.
                slow_started = true;
                slow = http_get(server.base_url() + "/_slow/600/slow.txt", opt);
            });
            while (!slow_started) std::this_thread::yield();
            std::this_thread::sleep_for(100ms);
            bool during = false;
            auto dest = std::filesystem::temp_directory_path() / ("pellix-http-" + std::to_string(::getpid()));
            HttpResult quick = http_download(server.base_url() + "/quick.txt", dest, {},
                                             [&](std::uint64_t, std::uint64_t) {
                                                 // Sampled inside the progress callback, when a
                                                 // transfer is certainly active. If the callback
                                                 // never ran, during would stay false and the
                                                 // expected line would not match.
                                                 during = libcurl_mapped();
                                                 return true;
                                             });
            bool after_quick = libcurl_mapped();
            slow_request.join();
            std::filesystem::remove(dest);
            std::fprintf(stderr, "before=%d during=%d quick=%d after_quick=%d slow=%d after=%d\n", before, during,
                         quick.ok(), after_quick, slow.ok() && slow.body == "slow", libcurl_mapped());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "before=0 during=1 quick=1 after_quick=1 slow=1 after=0");
}

TEST(HttpClient, OnlyWebSchemesAreFetched) {
    // libcurl can handle file URLs itself, so the client has to limit the schemes. The refusal
    // comes back as an error text without an answer.
    HttpResult r = http_get("file:///etc/hostname");
    EXPECT_FALSE(r.answered);
    EXPECT_FALSE(r.error.empty());
}

TEST(HttpClient, TimeLimitEndsASlowAnswer) {
    HttpTestServer server;
    server.write("late.txt", "late");
    HttpOptions opt;
    // Far below the 5000 ms the server waits, so the limit has to strike first. A timeout counts
    // as no answer.
    opt.timeout = 300ms;
    HttpResult r = http_get(server.base_url() + "/_slow/5000/late.txt", opt);
    EXPECT_FALSE(r.answered);
    EXPECT_FALSE(r.error.empty());
}

TEST(HttpClient, HttpsVerifiesAgainstTheGivenCaOnly) {
    HttpTestServer server("server");
    server.write("s.txt", "secret");
    HttpOptions trusted;
    trusted.ca_file = test::ca_file();
    // The accepted case comes first: it shows that the server works, so the refusals below are due
    // to the certificate check.
    HttpResult ok = http_get(server.base_url() + "/s.txt", trusted);
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.body, "secret");

    // The test CA is not in the system store: the same server is refused.
    HttpResult refused = http_get(server.base_url() + "/s.txt");
    // The TLS handshake fails before any HTTP is exchanged, so there is no status to report.
    EXPECT_FALSE(refused.answered);
    EXPECT_FALSE(refused.error.empty());

    // Signed by the trusted CA, but for another host name.
    HttpTestServer wrong_host("wronghost");
    wrong_host.write("s.txt", "secret");
    HttpResult mismatch = http_get(wrong_host.base_url() + "/s.txt", trusted);
    EXPECT_FALSE(mismatch.answered);
    EXPECT_FALSE(mismatch.error.empty());
}

TEST(HttpClient, PutSendsBodyAndHeadersAndReportsStatus) {
    HttpTestServer server;
    HttpOptions opt;
    opt.headers = {{"Content-Type", "application/json"}};
    HttpResult created = http_put(server.base_url() + "/up/file.json", "{\"a\": 1}", opt);
    ASSERT_TRUE(created.ok()) << created.error;
    // ok() covers more than 200: the 201 for a created file passes the check above.
    EXPECT_EQ(created.status, 201);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"], "PUT");
    EXPECT_EQ(reqs[0]["path"], "/up/file.json");
    EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(HttpTestServer::body_of(reqs[0]), "{\"a\": 1}");

    // The path prefix makes the server answer with 500. The exchange itself worked, so answered
    // stays true.
    HttpResult failed = http_put(server.base_url() + "/_status/500/up/file.json", "x");
    EXPECT_TRUE(failed.answered);
    EXPECT_EQ(failed.status, 500);
    EXPECT_FALSE(failed.ok());
}

TEST(HttpClient, DownloadStreamsToFileWithProgress) {
    HttpTestServer server;
    std::string big(300000, 'z');
    server.write("big.bin", big);
    test::TempDir dir;
    auto dest = dir.path() / "big.bin";
    std::uint64_t last = 0, total = 0;
    HttpResult r = http_download(server.base_url() + "/big.bin", dest, {}, [&](std::uint64_t got, std::uint64_t all) {
        // The same count may be reported twice in a row, so the value may stand still but not
        // fall.
        EXPECT_GE(got, last);
        last = got;
        total = all;
        return true;
    });
    ASSERT_TRUE(r.ok()) << r.error;
    // The content goes to the file only; the body in the result stays empty.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(read_file(dest), big);
    EXPECT_EQ(last, big.size());
    EXPECT_EQ(total, big.size());
}

TEST(HttpClient, FailedOrCancelledDownloadLeavesNoFile) {
    HttpTestServer server;
    server.write("big.bin", std::string(300000, 'z'));
    test::TempDir dir;
    auto dest = dir.path() / "out.bin";

    HttpResult refused = http_download(server.base_url() + "/missing.bin", dest);
    EXPECT_EQ(refused.status, 404);
    // Unlike a refused connection this one has a status, yet the error text is filled in as well.
    // The server's error page must not end up in the destination file.
    EXPECT_EQ(refused.error, "HTTP Error 404");
    EXPECT_FALSE(std::filesystem::exists(dest));

    // The callback returns true while nothing has arrived and false from the first bytes on, so
    // the transfer is stopped after data has begun to flow.
    HttpResult cancelled =
        http_download(server.base_url() + "/big.bin", dest, {}, [](std::uint64_t got, std::uint64_t) { return got == 0; });
    EXPECT_FALSE(cancelled.ok());
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// Letters, digits and - _ . ~ stay as they are, and the second argument names further characters
// to keep: x/y stays whole with "/" but becomes x%2Fy with an empty list. Other bytes are encoded
// one by one in upper-case hex. A percent sign is encoded too, so text that is already encoded
// would be encoded twice.
TEST(HttpClient, PercentEncode) {
    struct Case {
        const char* in;
        const char* safe;
        const char* out;
    } cases[] = {
        {"My Pack", "/", "My%20Pack"},
        {"a-b_c.d~e", "/", "a-b_c.d~e"},
        {"x/y", "/", "x/y"},
        {"x/y", "", "x%2Fy"},
        {"?#&%", "/", "%3F%23%26%25"},
        {"\xc3\xa9", "/", "%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.safe), c.out) << c.in;
}

}  // namespace
}  // namespace pellix
