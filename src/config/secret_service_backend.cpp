/*
 * Looks up, stores and removes secrets through libsecret's blocking calls without holding the
 * caller past a time limit. Each operation copies its arguments into a lambda, which run_bounded
 * runs on a detached thread while the caller waits on a shared PendingCall. If the limit passes
 * first, the caller cancels the operation and returns a timed-out result, and the worker lets go
 * of the shared state when it ends. Items are addressed by the same two attributes throughout, so
 * the three operations must keep passing both.
 */
#include "config/secret_service_backend.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace pellix {
namespace {

// Items are matched by their attributes alone, whatever schema name wrote them.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zeroed because libsecret takes the first attribute without a name as the end of the
        // list.
        SecretSchema out{};
        out.name = "org.freedesktop.Secret.Generic";
        out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        out.attributes[0].name = "service";
        out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        out.attributes[1].name = "username";
        out.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return out;
    }();
    return &s;
}

// Takes ownership of the error and frees it once the message is copied. Null is accepted and gives
// the general text.
CredentialResult failure(GError* error) {
    CredentialResult r;
    r.error = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return r;
}

// One keychain call on its own thread, shared with the waiting caller so that
// either may finish last.
struct PendingCall {
    // Guards done and result, which the worker writes and the caller reads.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    CredentialResult result;
    // One per call, since a cancelled GCancellable stays cancelled and would stop later calls that
    // shared it.
    GCancellable* cancellable = g_cancellable_new();

    PendingCall() = default;
    // A copy would release the same cancellable a second time.
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { g_object_unref(cancellable); }
};

CredentialResult run_bounded(std::chrono::milliseconds limit, std::function<CredentialResult(GCancellable*)> op) {
    auto call = std::make_shared<PendingCall>();
    try {
        // The thread holds its own share of the call and owns op, because the caller may have
        // returned long before the operation ends. For the same reason op must capture by value,
        // not by reference.
        std::thread([call, op = std::move(op)] {
            CredentialResult r = op(call->cancellable);
            {
                std::lock_guard lock(call->mutex);
                // Result and flag change under one lock, so a waiter that sees done also sees the
                // finished result.
                call->result = std::move(r);
                call->done = true;
            }
            call->finished.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // No worker exists in this case, so the error is returned at once instead of after the
        // full limit.
        return CredentialResult{std::nullopt, std::string("cannot start the keychain call: ") + e.what()};
    }
    {
        std::unique_lock lock(call->mutex);
        // The predicate covers a worker that finished before the wait began as well as spurious
        // wake-ups. Once done is set the worker no longer touches the result, so it can be moved
        // out.
        if (call->finished.wait_for(lock, limit, [&] { return call->done; })) return std::move(call->result);
    }
    // Given up: cancel so that the worker ends (and a waiting unlock prompt is
    // dismissed) instead of acting late on a call already reported as failed.
    g_cancellable_cancel(call->cancellable);
    auto ms = limit.count();
    // 4000 ms reads "4 seconds", 1500 ms reads "1500 ms".
    std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    // A result that arrives after this goes into the PendingCall and is dropped with it.
    return CredentialResult{std::nullopt, "the Secret Service did not answer within " + span, true};
}

}  // namespace

SecretServiceBackend::SecretServiceBackend(std::chrono::milliseconds time_limit,
                                           std::optional<std::chrono::milliseconds> write_time_limit)
    : time_limit_(time_limit), write_time_limit_(write_time_limit.value_or(time_limit)) {}

CredentialResult SecretServiceBackend::get(const std::string& service, const std::string& account) {
    return run_bounded(time_limit_, [service, account](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", service.c_str(),
                                                    "username", account.c_str(), nullptr);
        if (error) return failure(error);
        CredentialResult r;
        // No secret and no error means that nothing matched: the result then has neither value nor
        // error, which tells "not stored" apart from a failure.
        if (secret) {
            r.value = std::string(secret);
            // Memory from libsecret has to go back through its own function, which also wipes it;
            // the copy in r.value is an ordinary string.
            secret_password_free(secret);
        }
        return r;
    });
}

CredentialResult SecretServiceBackend::set(const std::string& service, const std::string& account,
                                           const std::string& secret) {
    return run_bounded(write_time_limit_, [service, account, secret](GCancellable* cancellable) {
        GError* error = nullptr;
        // Display text only, such as "svc (bob)"; lookups go by the attributes. Storing again
        // under the same attributes replaces the item.
        std::string label = service + " (" + account + ")";
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), cancellable, &error, "service", service.c_str(),
                                                     "username", account.c_str(), nullptr);
        // A store can also report false, so both signs are checked; failure() copes with a null
        // error.
        if (error || !stored) return failure(error);
        return CredentialResult{};
    });
}

CredentialResult SecretServiceBackend::remove(const std::string& service, const std::string& account) {
    return run_bounded(write_time_limit_, [service, account](GCancellable* cancellable) {
        GError* error = nullptr;
        // The returned flag is ignored: it is false when nothing matched, so removing an absent
        // item counts as success.
        secret_password_clear_sync(schema(), cancellable, &error, "service", service.c_str(), "username",
                                   account.c_str(), nullptr);
        if (error) return failure(error);
        return CredentialResult{};
    });
}

#if !defined(_WIN32) && !defined(__APPLE__)
std::unique_ptr<CredentialBackend> make_platform_credential_backend() {
    // The program's writes run on the credential store's background writer:
    // they can wait for the user to answer an unlock prompt.
    return std::make_unique<SecretServiceBackend>(std::chrono::seconds(4), std::chrono::seconds(60));
}
#endif

}  // namespace pellix
