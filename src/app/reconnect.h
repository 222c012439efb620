// Signing in again in the background after the session connection broke.
//
// The GUI thread decides when a worker starts and whether its result still
// applies (ReconnectControl); the worker (run_reconnect) retries with growing
// waits until it signs in or is stopped. The worker holds only the values it
// was started with; everything it reports goes through its hooks, which the
// application makes post to the GUI thread.
#pragma once

#include "app/sign_in.h"
#include "config/server_entry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pellix {

// Seconds to wait after failed attempt `attempt` (from 1): 2, 4, 6, ... 30.
int reconnect_wait_seconds(int attempt);
// Whether failed attempt `attempt` is told with a "Reconnecting" notice:
// the first and every third.
bool reconnect_notifies(int attempt);

// A thread-safe event: set once to stop a worker, which may be waiting.
class StopEvent {
public:
    void set();
    bool is_set() const;
    // Waits up to `limit` or until set; true when set.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

// What one worker signs in with, copied when it starts.
struct ReconnectJob {
    std::uint64_t generation = 0;
    std::string user;
    std::string mode;      // "password" or "passkey"
    std::string password;  // the session's; may be empty (looked up by the worker)
    ServerEntry server;
};

// The job for a lost session. User: the session's, else the setting
// `username`. Mode: "passkey" when the session itself was signed in with a
// passkey, else the setting `autologin_mode` ("password" when empty).
ReconnectJob make_reconnect_job(const std::string& session_user, bool session_used_passkey,
                                const std::string& session_password, const ServerEntry& server,
                                const std::string& settings_user, const std::string& settings_mode);

// Hooks of the worker; every one is called on the worker thread.
struct ReconnectHooks {
    // One sign-in attempt (errors suppressed, no post-login message).
    std::function<SignInResult(const ReconnectJob&)> sign_in_password;
    std::function<SignInResult(const ReconnectJob&)> sign_in_passkey;
    // The remembered password of the job's user for its server, when the
    // session has none; may be empty.
    std::function<std::string(const ReconnectJob&)> load_password;
    std::function<void(const std::string& title, const std::string& text, int seconds)> notify;
    // The worker signed in: the new connection, and the job as it signed in
    // (with the password it used). The worker ends.
    std::function<void(SignInResult, const ReconnectJob& used)> succeeded;
    // The worker ended without a connection: paused (no user name) or stopped.
    std::function<void(bool paused)> ended;
    // Waits between attempts; true when stopped meanwhile. Default: the stop
    // event, so a stop ends the wait at once.
    std::function<bool(std::chrono::seconds)> wait;
};

// The body of the reconnect worker.
void run_reconnect(const ReconnectJob& job, const StopEvent& stop, const ReconnectHooks& hooks);

// The last steps of taking over a reconnected session, in this order: the
// saved status is sent again when it is not "online" (a failed write is
// ignored), then the session reader starts. GUI thread.
void resume_reconnected_session(const std::string& status, const std::function<bool(const Json&)>& send,
                                const std::function<void()>& start_reader);

// The GUI thread's side: at most one worker, and a result applies only to
// the session it was started for. GUI thread only.
class ReconnectControl {
public:
    // A new session started (sign-in or a reconnection applied).
    void session_started() { ++generation_; }
    // A worker may start: not already running and the session not ended on
    // purpose. Returns the generation the worker carries, and its stop event.
    struct Start {
        std::uint64_t generation;
        std::shared_ptr<StopEvent> stop;
    };
    std::optional<Start> begin(bool intentional_disconnect);
    // Logout, exit or a ban: the running worker stops and nothing it
    // delivers later applies.
    void stop();
    // The worker ended without a connection.
    void ended(std::uint64_t generation);
    // Whether a worker's result (or notice) belongs to the session now
    // running; accepting a connection ends the attempt.
    bool current(std::uint64_t generation) const { return in_progress_ && generation == generation_; }
    bool accept(std::uint64_t generation);
    bool in_progress() const { return in_progress_; }

private:
    std::uint64_t generation_ = 0;
    bool in_progress_ = false;
    std::shared_ptr<StopEvent> stop_;
};

}  // namespace pellix
