/*
 * Drives the report submission flows and the background upload against a local HTTP test server.
 * ScriptedUi turns each UI callback into one line of text, so a single vector comparison checks
 * wording, count and order of what the user would see. The flow tests run on the test thread from
 * question to log event. The upload tests hand ReportUpload a poster backed by PostedCalls, wait
 * for the worker to finish and then run the queued calls themselves, which separates what the
 * worker did from what it delivered.
 */
#include "diagnostics/report_flow.h"

#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace pellix {
namespace {

// Answers the question as told and writes down everything the user would
// have seen, one line per box, notification and log event.
struct ScriptedUi {
    bool answer_yes = true;
    std::vector<std::string> seen;

    // The callbacks capture this, so the ScriptedUi has to outlive the returned ReportUi. The
    // fixture's screen does, since each test passes screen.ui() as a temporary.
    ReportUi ui() {
        ReportUi u;
        u.ask_yes_no = [this](const std::string& text, const std::string& title) {
            seen.push_back("ask|" + title + "|" + text);
            return answer_yes;
        };
        u.message = [this](const std::string& text, const std::string& title, BoxIcon icon) {
            seen.push_back(std::string(icon == BoxIcon::Error ? "error" : "info") + "|" + title + "|" + text);
        };
        u.notify = [this](const std::string& title, const std::string& text, int seconds) {
            seen.push_back("notify|" + title + "|" + text + "|" + std::to_string(seconds));
        };
        u.log = [this](const std::string& level, const std::string& event, const std::optional<Json>& extra) {
            // The extra part is appended only when the event carries one, so an expected line can
            // tell an event without extra, such as logs_submitted_manual, from one with an object.
            seen.push_back("log|" + level + "|" + event + (extra ? "|" + extra->dump() : ""));
        };
        return u;
    }
};

struct ReportFlowFixture : testing::Test {
    test::HttpTestServer server;
    test::TempDir dir;
    ReportEnvironment env;
    ScriptedUi screen;
    ReportFlowFixture() { env.log_path = dir.path() / "none.log"; }
    ReportSettings to(const std::string& base) {
        ReportSettings s;
        s.log_submit_url = base;
        return s;
    }
};

const std::string kAsk =
    "ask|Submit Diagnostics|A diagnostic report can be submitted to help troubleshoot this issue. Submit now?";

TEST_F(ReportFlowFixture, OfferAfterErrorSucceeds) {
    EXPECT_TRUE(prompt_submit_logs_flow(screen.ui(), to(server.base_url()), "login_connection_error", kSubmitLogsIntro, env));
    EXPECT_EQ(screen.seen, (std::vector<std::string>{
                               kAsk,
                               "notify|Diagnostics|Logs submitted successfully.|4",
                               "info|Logs Submitted|Diagnostic logs submitted successfully.",
                               "log|info|logs_submitted_prompted|{\"reason\":\"login_connection_error\"}",
                           }));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ReportFlowFixture, OfferDeclinedSendsNothing) {
    screen.answer_yes = false;
    EXPECT_FALSE(prompt_submit_logs_flow(screen.ui(), to(server.base_url()), "login_connection_error", "Send?", env));
    EXPECT_EQ(screen.seen, (std::vector<std::string>{"ask|Submit Diagnostics|Send?"}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportFlowFixture, OfferFailureShowsTheError) {
    // The report's name is appended to the base, so the test server sees a path that starts with
    // /_status/500 and answers with that status.
    EXPECT_FALSE(prompt_submit_logs_flow(screen.ui(), to(server.base_url() + "/_status/500"), "r1", kSubmitLogsIntro, env));
    EXPECT_EQ(screen.seen, (std::vector<std::string>{
                               kAsk,
                               "error|Log Submit Failed|Could not submit logs:\nServer returned status 500",
                               "log|error|logs_submit_failed|{\"reason\":\"r1\",\"error\":\"Server returned status 500\"}",
                           }));
}

TEST_F(ReportFlowFixture, MenuCommandSendsWithoutAsking) {
    EXPECT_TRUE(submit_logs_menu_flow(screen.ui(), to(server.base_url()), env));
    EXPECT_EQ(screen.seen, (std::vector<std::string>{
                               "notify|Diagnostics|Logs submitted successfully.|4",
                               "info|Logs Submitted|Diagnostic logs submitted successfully.",
                               "log|info|logs_submitted_manual",
                           }));
    // The menu flow takes no reason argument and supplies manual_submit itself. It shows up in the
    // uploaded document, not in the log event.
    Json doc = Json::parse(test::HttpTestServer::body_of(server.requests().at(0)));
    EXPECT_EQ(doc["reason"], "manual_submit");
}

TEST_F(ReportFlowFixture, MenuCommandWithBlankUrlMakesNoRequest) {
    // A URL of spaces counts as not configured. The failure event has no reason key here, while
    // the prompted flow adds its own.
    EXPECT_FALSE(submit_logs_menu_flow(screen.ui(), to("   "), env));
    EXPECT_EQ(screen.seen, (std::vector<std::string>{
                               "error|Log Submit Failed|Could not submit logs:\nLog submit URL is not configured.",
                               "log|error|logs_submit_failed|{\"error\":\"Log submit URL is not configured.\"}",
                           }));
    EXPECT_TRUE(server.requests().empty());
}

// Stands in for the GUI thread's queue: keeps what the worker posts until the
// test runs it on its own thread.
class PostedCalls {
public:
    // The returned function captures this and may be called from the worker thread, so the
    // PostedCalls must outlive the upload. Both upload tests declare it first, which destroys it
    // last.
    PostCall poster() {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        };
    }
    size_t run_all() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            // The queue is emptied under the lock but its calls run after the lock is released, so
            // a call that posts again does not deadlock on mutex_. Whatever it posts waits for the
            // next run_all.
            calls.swap(calls_);
        }
        for (auto& call : calls) call();
        return calls.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
};

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// succeeds even with a limit of zero. A false result means the limit passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(ReportFlowFixture, UploadWorkerAnswersOnlyThroughThePoster) {
    PostedCalls posted;
    // Neither got nor got_on has a lock, because the callback is expected to run inside run_all on
    // this thread. The thread id recorded there is what proves it.
    std::optional<SubmitResult> got;
    std::thread::id got_on;
    auto upload = ReportUpload::start(to(server.base_url()), "manual_submit", env, posted.poster(),
                                      [&](const SubmitResult& r) {
                                          got = r;
                                          got_on = std::this_thread::get_id();
                                      });
    ASSERT_TRUE(wait_until([&] { return upload->finished(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(got);  // nothing reached the caller behind the poster's back
    EXPECT_EQ(posted.run_all(), 1u);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok) << got->error;
    EXPECT_EQ(got_on, std::this_thread::get_id());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ReportFlowFixture, CancelledUploadStopsAndDeliversNothing) {
    PostedCalls posted;
    bool delivered = false;
    // The server holds its answer far beyond the upload's time limit.
    auto upload = ReportUpload::start(to(server.base_url() + "/_slow/60000"), "manual_submit", env, posted.poster(),
                                      [&](const SubmitResult&) { delivered = true; });
    // Waiting until the request has reached the server makes the cancel hit an upload in progress,
    // not one that has yet to begin.
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == 1; }, std::chrono::seconds(20)));
    upload->cancel();
    // Stopped by the cancel, well before the 12 second time limit would end it.
    EXPECT_TRUE(wait_until([&] { return upload->finished(); }, std::chrono::seconds(8)));
    // Whether the worker posted nothing or posted a call that has no effect after the cancel, the
    // test passes; what counts is that delivered stays false once the queue is drained.
    posted.run_all();
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace pellix
