/*
 * Files passwords and passkey tokens in the keychain under an account text built from user name
 * and server. CredentialStore works out the account and hands the work to Core, whose call() is
 * the single way to the backend and remembers a keychain that stopped answering. Password changes
 * may go through Writer, which runs them in order on a detached thread; loads and passkey
 * operations run in the caller. Core and the writer's state are held by shared pointers, so they
 * outlive the store while a job still runs.
 */
#include "config/credentials.h"

#include "config/values.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

namespace pellix {
namespace fs = std::filesystem;

void print_console_line(const std::string& line) { std::cout << line << std::endl; }

// The host is put in lower case so that different spellings reach the same secret: user "Ann" on
// "HOST", port 2005, gives "Ann@host:2005".
std::string credential_account(std::string_view username, const ServerEntry& server) {
    return std::string(username) + "@" + lower_ascii(server.host) + ":" + std::to_string(server.port);
}

ServerEntry credential_server_entry(const Json& settings, const fs::path& client_conf) {
    std::vector<ServerEntry> entries = settings_server_entries(settings, client_conf);
    std::string last = json_text(settings, "last_server_name");
    // The last used server comes before the primary one, the reverse of
    // resolve_default_server_entry(). If the chosen name matches no entry, the first entry is
    // used.
    std::string wanted = last.empty() ? json_text(settings, "primary_server_name") : last;
    for (const auto& e : entries) {
        if (e.name == wanted) return e;
    }
    return entries.front();
}

// The backend, the console, the write cache and what is known about the
// keychain's health: everything a call needs, on whichever thread it runs.
struct CredentialStore::Core {
    std::shared_ptr<CredentialBackend> backend;
    ConsoleSink console;
    std::mutex mutex;  // guards the two below
    // (service, account) -> the password this process last stored there.
    std::map<std::pair<std::string, std::string>, std::string> write_cache;
    // Set once the keychain did not answer in time: it is not asked again.
    std::optional<std::string> silent;

    // One backend call, unless the keychain has already failed to answer.
    CredentialResult call(const std::function<CredentialResult(CredentialBackend&)>& op) {
        {
            std::lock_guard lock(mutex);
            // The remembered failure is returned as an ordinary timed-out result, so callers need
            // no separate case for it.
            if (silent) return CredentialResult{std::nullopt, *silent, true};
        }
        // The mutex is not held during the backend call, which may take long. Calls can therefore
        // overlap, and one started before a time-out may succeed after it and clear `silent`.
        CredentialResult r = op(*backend);
        std::lock_guard lock(mutex);
        // An error other than a time-out leaves `silent` as it is, so the keychain is asked again
        // next time.
        if (r.timed_out) {
            silent = "not asked again in this session after it did not answer: " + r.error.value_or("no answer");
        } else if (!r.error) {
            silent.reset();  // a late answer: the keychain is back
        }
        return r;
    }

    // Tries the full account first and the bare user name second, the latter only if `old_form` is
    // set. The first non-empty password wins.
    std::string load_password(const std::string& username, const std::string& account, bool old_form) {
        std::vector<std::string> forms{account};
        if (old_form) forms.push_back(username);
        for (const std::string& form : forms) {
            CredentialResult r = call([&](CredentialBackend& b) { return b.get(kPasswordService, form); });
            // An error ends the search instead of moving on to the next form, so one failing
            // keychain prints one line per load.
            if (r.error) {
                console("Keyring error (load): " + *r.error);
                return {};
            }
            if (r.value && !r.value->empty()) return *r.value;
        }
        return {};
    }

    // Saves the password if it is to be remembered and is not empty; every other combination
    // deletes what is stored for the account.
    void sync_password(const std::string& account, const std::string& password, bool remember) {
        auto key = std::make_pair(std::string(kPasswordService), account);
        if (remember && !password.empty()) {
            {
                std::lock_guard lock(mutex);
                auto it = write_cache.find(key);
                // An unchanged password is not written again, which spares the keychain a call on
                // each save of the settings.
                if (it != write_cache.end() && it->second == password) return;
            }
            CredentialResult r = call([&](CredentialBackend& b) { return b.set(kPasswordService, account, password); });
            if (r.error) {
                console("Keyring error (save): " + *r.error);
                return;
            }
            std::lock_guard lock(mutex);
            // The cache is filled only after the backend reported success, so a failed save is
            // tried again at the next sync.
            write_cache[key] = password;
            return;
        }
        // Forget the cache entry whatever the store says, so that remembering the
        // same password again later always writes it.
        {
            std::lock_guard lock(mutex);
            write_cache.erase(key);
        }
        // Looks first, so that remove is called only when something is stored. Errors on this path
        // are not printed.
        CredentialResult stored = call([&](CredentialBackend& b) { return b.get(kPasswordService, account); });
        if (!stored.error && stored.value) call([&](CredentialBackend& b) { return b.remove(kPasswordService, account); });
    }
};

// Runs queued jobs in order on a thread of its own, started when work
// arrives and ended when the queue is empty. It never keeps the process alive.
class CredentialStore::Writer {
public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(state_->mutex);
            state_->jobs.push_back(std::move(job));
            // A running thread will still find this job, since drain() clears `running` only under
            // this lock and with an empty queue. This also keeps it to one thread at a time, and
            // so the jobs in order.
            if (state_->running) return;
            state_->running = true;
        }
        try {
            // The thread holds its own reference to the state, because it is detached and may
            // outlast the Writer.
            std::thread([state = state_] { drain(*state); }).detach();
        } catch (const std::system_error&) {
            // `running` is already true here; drain() runs the queued jobs in the caller and
            // resets it before returning.
            drain(*state_);  // no thread to be had: do the work here
        }
    }

    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        // An empty queue is not enough: the last job has left it while it is still being carried
        // out, and `running` covers that time.
        return state_->idle.wait_for(lock, limit, [&] { return !state_->running && state_->jobs.empty(); });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };

    static void drain(State& state) {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(state.mutex);
                // The test for an empty queue and the reset of `running` share one lock. Otherwise
                // a job posted between them would see a running thread and stay in the queue.
                if (state.jobs.empty()) {
                    state.running = false;
                    state.idle.notify_all();
                    return;
                }
                job = std::move(state.jobs.front());
                state.jobs.pop_front();
            }
            // Runs without the lock, so post() can add jobs while the keychain is slow to answer.
            job();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

CredentialStore::CredentialStore(std::shared_ptr<CredentialBackend> backend, ConsoleSink console,
                                 fs::path client_conf, bool background_writes)
    : core_(std::make_shared<Core>()), client_conf_(std::move(client_conf)) {
    core_->backend = std::move(backend);
    // An empty sink is replaced by one that does nothing, so Core can call it without testing it
    // first.
    core_->console = console ? std::move(console) : [](const std::string&) {};
    if (background_writes) writer_ = std::make_shared<Writer>();
}

CredentialStore::~CredentialStore() {
    // A password changed just before the program ends still reaches the
    // keychain, unless the keychain is stuck.
    if (writer_) writer_->wait_idle(std::chrono::seconds(3));
}

std::string CredentialStore::load_password(const std::string& username, const Json& settings) {
    if (username.empty()) return {};
    ServerEntry server = credential_server_entry(settings, client_conf_);
    // The server is the credential server itself, so the bare user name may be tried as well.
    return core_->load_password(username, credential_account(username, server), true);
}

std::string CredentialStore::load_password_for(const std::string& username, const ServerEntry& server,
                                               const Json& settings) {
    if (username.empty()) return {};
    // sync_password() normalises the server too; both must do so, or the account texts could
    // differ and a saved password would not be found.
    ServerEntry target = normalize_server_entry(server);
    bool old_form = target.same_server(credential_server_entry(settings, client_conf_));
    return core_->load_password(username, credential_account(username, target), old_form);
}

void CredentialStore::sync_password(const std::string& username, const std::string& password, bool remember,
                                    const ServerEntry& server) {
    if (username.empty()) return;
    std::string account = credential_account(username, normalize_server_entry(server));
    if (!writer_) {
        core_->sync_password(account, password, remember);
        return;
    }
    // The job captures copies and a reference to Core, not `this`, because it may run after the
    // store is destroyed.
    writer_->post([core = core_, account, password, remember] { core->sync_password(account, password, remember); });
}

bool CredentialStore::wait_for_writes(std::chrono::milliseconds limit) {
    // Without a writer each change was finished before its call returned, so there is nothing to
    // wait for.
    return !writer_ || writer_->wait_idle(limit);
}

// The token functions below get their account here, so a token is loaded and deleted under the
// same text it was stored with, given the same server.
std::string CredentialStore::passkey_account(const std::string& username, const Json& settings,
                                             const std::optional<ServerEntry>& server) const {
    ServerEntry target = server ? normalize_server_entry(*server) : credential_server_entry(settings, client_conf_);
    return credential_account(username, target);
}

std::string CredentialStore::load_passkey_token(const std::string& username, const Json& settings,
                                                const std::optional<ServerEntry>& server) {
    if (username.empty()) return {};
    std::string account = passkey_account(username, settings, server);
    CredentialResult r = core_->call([&](CredentialBackend& b) { return b.get(kPasskeyService, account); });
    if (r.error) {
        core_->console("Keyring error (passkey load): " + *r.error);
        // The caller gets the same empty text for a failure as for no stored token; only the
        // console line tells them apart.
        return {};
    }
    return r.value.value_or("");
}

bool CredentialStore::store_passkey_token(const std::string& username, const std::string& token,
                                          const Json& settings, const std::optional<ServerEntry>& server) {
    if (username.empty()) return false;
    std::string account = passkey_account(username, settings, server);
    // Tokens bypass the write cache and go to the keychain on each call, so the result tells the
    // caller whether this token was really stored.
    CredentialResult r = core_->call([&](CredentialBackend& b) { return b.set(kPasskeyService, account, token); });
    if (r.error) {
        core_->console("Keyring error (passkey save): " + *r.error);
        return false;
    }
    return true;
}

void CredentialStore::delete_passkey_token(const std::string& username, const Json& settings,
                                           const std::optional<ServerEntry>& server) {
    if (username.empty()) return;
    std::string account = passkey_account(username, settings, server);
    CredentialResult stored = core_->call([&](CredentialBackend& b) { return b.get(kPasskeyService, account); });
    // A failed lookup ends the deletion quietly, and the result of the removal is not reported
    // either.
    if (!stored.error && stored.value && !stored.value->empty()) {
        core_->call([&](CredentialBackend& b) { return b.remove(kPasskeyService, account); });
    }
}

CredentialStore& app_credential_store() {
    // Built on the first call and destroyed at normal program exit, when its destructor gives
    // queued password changes up to three seconds.
    static CredentialStore store{std::shared_ptr<CredentialBackend>(make_platform_credential_backend()),
                                 print_console_line, kClientConfName, true};
    return store;
}

}  // namespace pellix
