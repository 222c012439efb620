/*
 * Retries a lost sign-in on a worker and lets the GUI thread decide whether the outcome still
 * counts. ReconnectControl::begin hands out a generation and a StopEvent; run_reconnect then loops
 * over attempts and finishes through either the succeeded or the ended hook. The generation is
 * what accept and ended later compare, so results of an older session are ignored. StopEvent is
 * locked because both threads use it, while ReconnectControl has no lock and must stay on the GUI
 * thread.
 */
#include "app/reconnect.h"

#include "protocol/messages.h"

#include <algorithm>

namespace pellix {

// Attempt 1 waits 2 seconds, attempt 15 reaches 30, and attempt 16 would give 32 but is capped at
// 30.
int reconnect_wait_seconds(int attempt) { return std::min(30, std::max(2, 2 * attempt)); }

bool reconnect_notifies(int attempt) { return attempt == 1 || attempt % 3 == 0; }

void StopEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not block on the mutex at once.
    cv_.notify_all();
}

bool StopEvent::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool StopEvent::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate makes a wait that begins after set() return true immediately, and keeps a
    // spurious wakeup from ending it early.
    return cv_.wait_for(lock, limit, [this] { return set_; });
}

ReconnectJob make_reconnect_job(const std::string& session_user, bool session_used_passkey,
                                const std::string& session_password, const ServerEntry& server,
                                const std::string& settings_user, const std::string& settings_mode) {
    // `generation` stays 0 here; begin() is what supplies the real number.
    ReconnectJob job;
    job.user = session_user.empty() ? settings_user : session_user;
    if (session_used_passkey)
        job.mode = "passkey";
    else
        job.mode = settings_mode.empty() ? "password" : settings_mode;
    job.password = session_password;
    job.server = server;
    return job;
}

void run_reconnect(const ReconnectJob& job, const StopEvent& stop, const ReconnectHooks& hooks) {
    auto ended = [&](bool paused) {
        if (hooks.ended) hooks.ended(paused);
    };
    if (job.user.empty()) {
        if (hooks.notify)
            hooks.notify("Reconnect paused", "Saved login is not available. Sign in again when ready.", 7);
        ended(true);
        return;
    }
    auto wait = hooks.wait ? hooks.wait : [&stop](std::chrono::seconds s) { return stop.wait_for(s); };
    for (int attempt = 1;; ++attempt) {
        if (stop.is_set()) break;
        SignInResult result;
        // A fresh copy per attempt: a password that was looked up is not kept in `job`, so the
        // next attempt looks it up again and can pick up one saved meanwhile.
        ReconnectJob used = job;
        if (job.mode == "passkey") {
            used.password.clear();
            if (hooks.sign_in_passkey) result = hooks.sign_in_passkey(used);
        } else {
            if (used.password.empty() && hooks.load_password) used.password = hooks.load_password(job);
            if (used.password.empty())
                result = {false, nullptr, "Saved password is missing."};
            else if (hooks.sign_in_password)
                result = hooks.sign_in_password(used);
        }
        if (result.success) {
            // A stop can arrive while the sign-in is still running, so it is checked again before
            // the connection is handed over.
            if (stop.is_set()) {
                if (result.connection) result.connection->close();  // too late: nobody wants it any more
                break;
            }
            if (hooks.succeeded) hooks.succeeded(std::move(result), used);
            return;
        }
        if (reconnect_notifies(attempt) && hooks.notify)
            hooks.notify("Reconnecting", "Connection lost. Retrying (" + std::to_string(attempt) + ")...", 5);
        if (wait(std::chrono::seconds(reconnect_wait_seconds(attempt)))) break;
    }
    ended(false);
}

std::optional<ReconnectControl::Start> ReconnectControl::begin(bool intentional_disconnect) {
    if (intentional_disconnect || in_progress_) return std::nullopt;
    in_progress_ = true;
    stop_ = std::make_shared<StopEvent>();
    return Start{generation_, stop_};
}

void ReconnectControl::stop() {
    if (stop_) stop_->set();
    stop_.reset();
    in_progress_ = false;
    // Moving the generation on makes results already queued for the GUI thread fail current(),
    // even if another worker starts before they run.
    ++generation_;
}

void ReconnectControl::ended(std::uint64_t generation) {
    // A late report from an old worker must not clear the state, or drop the stop event, of a
    // newer one.
    if (!current(generation)) return;
    in_progress_ = false;
    stop_.reset();
}

bool ReconnectControl::accept(std::uint64_t generation) {
    if (!current(generation)) return false;
    in_progress_ = false;
    stop_.reset();
    // If the worker carried 4, the next begin() hands out at least 5, so a leftover notice for 4
    // no longer matches.
    ++generation_;
    return true;
}

void resume_reconnected_session(const std::string& status, const std::function<bool(const Json&)>& send,
                                const std::function<void()>& start_reader) {
    if (status != "online" && send) send(msg::set_status(status));
    if (start_reader) start_reader();
}

}  // namespace pellix
