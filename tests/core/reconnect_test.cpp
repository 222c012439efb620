// The reconnect worker's retry rules and the GUI side's rule that a worker's
// result applies only to the session it was started for.
#include "app/reconnect.h"
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

struct Recorded {
    std::vector<std::string> notices;
    std::vector<int> waits;
    std::vector<std::string> modes;
    int successes = 0;
    std::optional<bool> ended_paused;
    ReconnectJob used;
};

// A worker whose sign-in fails `failures` times before it succeeds; waits
// are recorded instead of slept.
ReconnectHooks recording_hooks(Recorded& r, int failures) {
    ReconnectHooks hooks;
    auto attempt = [&r, failures, n = std::make_shared<int>(0)](const std::string& mode) {
        r.modes.push_back(mode);
        if ((*n)++ < failures) return SignInResult{false, nullptr, "Connection refused"};
        return SignInResult{true, nullptr, "Success"};
    };
    hooks.sign_in_password = [attempt](const ReconnectJob&) { return attempt("password"); };
    hooks.sign_in_passkey = [attempt](const ReconnectJob&) { return attempt("passkey"); };
    hooks.notify = [&r](const std::string& title, const std::string& text, int seconds) {
        r.notices.push_back(title + " | " + text + " | " + std::to_string(seconds));
    };
    hooks.wait = [&r](std::chrono::seconds s) {
        r.waits.push_back(static_cast<int>(s.count()));
        return false;
    };
    hooks.succeeded = [&r](SignInResult, const ReconnectJob& used) {
        ++r.successes;
        r.used = used;
    };
    hooks.ended = [&r](bool paused) { r.ended_paused = paused; };
    return hooks;
}

ReconnectJob job_for(const std::string& user, const std::string& mode, const std::string& password) {
    ReconnectJob job;
    job.user = user;
    job.mode = mode;
    job.password = password;
    job.server.host = "chat.example";
    return job;
}

TEST(Reconnect, WaitsGrowAndNoticesFollowTheFirstAndEveryThirdFailure) {
    EXPECT_EQ(reconnect_wait_seconds(1), 2);
    EXPECT_EQ(reconnect_wait_seconds(14), 28);
    EXPECT_EQ(reconnect_wait_seconds(15), 30);
    EXPECT_EQ(reconnect_wait_seconds(100), 30);

    Recorded r;
    StopEvent stop;
    run_reconnect(job_for("ann", "password", "pw"), stop, recording_hooks(r, 7));
    EXPECT_EQ(r.waits, (std::vector<int>{2, 4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(r.notices, (std::vector<std::string>{"Reconnecting | Connection lost. Retrying (1)... | 5",
                                                   "Reconnecting | Connection lost. Retrying (3)... | 5",
                                                   "Reconnecting | Connection lost. Retrying (6)... | 5"}));
    EXPECT_EQ(r.successes, 1);
    EXPECT_EQ(r.modes.size(), 8u);
    EXPECT_EQ(r.used.password, "pw");
    EXPECT_FALSE(r.ended_paused.has_value());
}

TEST(Reconnect, MissingCredentialsFailWithoutConnectingOrPause) {
    // No password anywhere: every attempt fails at once, nothing is dialled.
    Recorded r;
    StopEvent stop;
    ReconnectHooks hooks = recording_hooks(r, 0);
    hooks.load_password = [](const ReconnectJob&) { return std::string(); };
    hooks.wait = [&](std::chrono::seconds) { return r.notices.size() >= 2; };  // stop after two notices
    run_reconnect(job_for("ann", "password", ""), stop, hooks);
    EXPECT_TRUE(r.modes.empty());
    EXPECT_EQ(r.notices.front(), "Reconnecting | Connection lost. Retrying (1)... | 5");
    EXPECT_EQ(r.ended_paused, false);

    // A remembered password found by the worker is used.
    Recorded found;
    hooks = recording_hooks(found, 0);
    hooks.load_password = [](const ReconnectJob& j) { return j.server.host == "chat.example" ? "saved" : ""; };
    run_reconnect(job_for("ann", "password", ""), stop, hooks);
    EXPECT_EQ(found.used.password, "saved");

    // No user name: paused, said once.
    Recorded paused;
    run_reconnect(job_for("", "password", "pw"), stop, recording_hooks(paused, 0));
    EXPECT_EQ(paused.notices, (std::vector<std::string>{
                                  "Reconnect paused | Saved login is not available. Sign in again when ready. | 7"}));
    EXPECT_EQ(paused.ended_paused, true);
    EXPECT_TRUE(paused.modes.empty());
}

TEST(Reconnect, APasskeySessionReconnectsWithItsPasskey) {
    struct Case {
        std::string session_user, settings_user, settings_mode;
        bool used_passkey;
        std::string user, mode;
    } cases[] = {
        {"ann", "bob", "password", true, "ann", "passkey"},
        {"ann", "bob", "password", false, "ann", "password"},
        {"", "bob", "passkey", false, "bob", "passkey"},
        {"", "bob", "", false, "bob", "password"},
    };
    for (const auto& c : cases) {
        ReconnectJob job = make_reconnect_job(c.session_user, c.used_passkey, "", ServerEntry{}, c.settings_user,
                                              c.settings_mode);
        EXPECT_EQ(job.user, c.user);
        EXPECT_EQ(job.mode, c.mode);
    }
    Recorded r;
    StopEvent stop;
    run_reconnect(make_reconnect_job("ann", true, "", ServerEntry{}, "ann", "password"), stop, recording_hooks(r, 0));
    EXPECT_EQ(r.modes, std::vector<std::string>{"passkey"});
    EXPECT_EQ(r.successes, 1);
}

TEST(Reconnect, AStopDuringAWaitEndsTheWorkerAtOnce) {
    Recorded r;
    ReconnectHooks hooks = recording_hooks(r, 1000);
    hooks.wait = nullptr;  // the real wait on the stop event
    StopEvent stop;
    auto started = std::chrono::steady_clock::now();
    std::thread worker([&] { run_reconnect(job_for("ann", "password", "pw"), stop, hooks); });
    std::this_thread::sleep_for(100ms);  // the worker is in its first 2 s wait
    stop.set();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(r.modes.size(), 1u);
    EXPECT_EQ(r.successes, 0);
    EXPECT_EQ(r.ended_paused, false);

    StopEvent long_wait;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        long_wait.set();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(long_wait.wait_for(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    stopper.join();
}

TEST(Reconnect, OneWorkerAtATimeAndOnlyForItsOwnSession) {
    ReconnectControl control;
    control.session_started();
    EXPECT_FALSE(control.begin(true));  // logout or ban under way
    auto first = control.begin(false);
    ASSERT_TRUE(first);
    // A second loss, or a stale reader, starts no second worker.
    EXPECT_FALSE(control.begin(false));
    EXPECT_TRUE(control.current(first->generation));

    // Logout while the worker runs: it is told to stop, and its late
    // connection does not apply.
    control.stop();
    EXPECT_TRUE(first->stop->is_set());
    EXPECT_FALSE(control.accept(first->generation));
    control.ended(first->generation);  // harmless

    // A new session, a loss, and a worker that succeeds: applied once.
    control.session_started();
    auto second = control.begin(false);
    ASSERT_TRUE(second);
    EXPECT_NE(second->generation, first->generation);
    EXPECT_FALSE(control.accept(first->generation));
    EXPECT_TRUE(control.accept(second->generation));
    EXPECT_FALSE(control.accept(second->generation));
    EXPECT_FALSE(control.in_progress());

    // A worker that paused lets the next loss start another.
    auto third = control.begin(false);
    ASSERT_TRUE(third);
    control.ended(third->generation);
    EXPECT_TRUE(control.begin(false));
}

// The saved status goes out before the new reader starts, so that the
// server's answers are read with it in place; "online" is not sent.
TEST(Reconnect, TheSavedStatusIsSentBeforeTheReaderStarts) {
    for (const std::string status : {"busy", "online"}) {
        std::vector<std::string> steps;
        resume_reconnected_session(
            status,
            [&](const Json& line) {
                steps.push_back(line.dump());
                return false;  // a failed write changes nothing
            },
            [&] { steps.push_back("reader"); });
        std::vector<std::string> want;
        if (status != "online") want.push_back(msg::set_status(status).dump());
        want.push_back("reader");
        EXPECT_EQ(steps, want) << status;
    }
}

}  // namespace
}  // namespace pellix
