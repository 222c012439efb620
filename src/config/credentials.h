// The credential store: the remembered password and this device's passkey
// tokens, kept in the operating system's keychain rather than in any file.
//
// Secrets are filed under a service name and an account text
// "{username}@{host}:{port}" (host in lower case). The store is a best-effort
// service: no operation throws; failures print one console line and count as
// "nothing stored". A keychain that did not answer in time is not asked
// again in this process, so one silent keychain costs one wait, not one per
// save. Stores and deletes can run on a background writer so that no window
// ever waits for the keychain (or for its unlock prompt).
#pragma once

#include "config/client_conf.h"
#include "config/server_entry.h"
#include "protocol/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellix {

inline constexpr const char* kPasswordService = "PellixMessenger";
inline constexpr const char* kPasskeyService = "PellixMessengerPasskey";

// Where console lines go; the default prints them to standard output.
using ConsoleSink = std::function<void(const std::string&)>;
void print_console_line(const std::string& line);

// The outcome of one keychain operation.
struct CredentialResult {
    std::optional<std::string> value;  // get: the secret, nullopt when nothing is stored
    std::optional<std::string> error;  // set when the keychain failed or did not answer
    bool timed_out = false;            // the keychain did not answer within its time limit
};

// One platform keychain. Implementations must return within a bounded time
// and report a keychain that is missing, locked or silent as an error; one
// that did not answer in time also sets `timed_out`.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    virtual CredentialResult get(const std::string& service, const std::string& account) = 0;
    virtual CredentialResult set(const std::string& service, const std::string& account,
                                 const std::string& secret) = 0;
    // Removes every secret under (service, account); nothing stored is not an error.
    virtual CredentialResult remove(const std::string& service, const std::string& account) = 0;
};

// The keychain of this system: the Secret Service elsewhere (see
// secret_service_backend.h), and the two below on their systems.
std::unique_ptr<CredentialBackend> make_platform_credential_backend();

#if defined(_WIN32)
// Windows Credential Manager: generic credentials named "{account}@{service}"
// by (service, account), each call bounded like the Secret Service's.
class WindowsCredentialBackend final : public CredentialBackend {
public:
    CredentialResult get(const std::string& service, const std::string& account) override;
    CredentialResult set(const std::string& service, const std::string& account, const std::string& secret) override;
    CredentialResult remove(const std::string& service, const std::string& account) override;
};
#elif defined(__APPLE__)
// The login keychain: generic passwords with kSecAttrService = service and
// kSecAttrAccount = account.
class MacKeychainBackend final : public CredentialBackend {
public:
    CredentialResult get(const std::string& service, const std::string& account) override;
    CredentialResult set(const std::string& service, const std::string& account, const std::string& secret) override;
    CredentialResult remove(const std::string& service, const std::string& account) override;
};
#endif

// "{username}@{host}:{port}", user name unchanged, host in lower case.
std::string credential_account(std::string_view username, const ServerEntry& server);

// The server the remembered password is filed under: among the settings'
// entries (or the start-up target), the one named by `last_server_name`, else
// by `primary_server_name`, else the first.
ServerEntry credential_server_entry(const Json& settings, const std::filesystem::path& client_conf = kClientConfName);

class CredentialStore {
public:
    // With `background_writes`, stores and deletes of the remembered password
    // are queued to a writer thread and sync_password() returns at once.
    explicit CredentialStore(std::shared_ptr<CredentialBackend> backend, ConsoleSink console = print_console_line,
                             std::filesystem::path client_conf = kClientConfName, bool background_writes = false);
    // Waits a little for queued writes (see wait_for_writes).
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The remembered password for the settings' credential server, then
    // under the bare user name (the account form of older versions).
    std::string load_password(const std::string& username, const Json& settings);
    // The remembered password for exactly `server`, so a password remembered
    // for one server is never sent to another. The bare user name is tried
    // only when `server` is the settings' credential server: an old entry
    // of that form belongs to that server alone.
    std::string load_password_for(const std::string& username, const ServerEntry& server, const Json& settings);
    // Keeps the store in line with the settings after a save: stores the
    // password for `server` when remembered and not yet written by this
    // process, otherwise deletes what is stored there (silently).
    void sync_password(const std::string& username, const std::string& password, bool remember,
                       const ServerEntry& server);
    // Waits until the queued writes are done, at most `limit`; true when
    // none is left.
    bool wait_for_writes(std::chrono::milliseconds limit);

    // Passkey tokens of `server`, or of the settings' credential server when
    // none is given.
    std::string load_passkey_token(const std::string& username, const Json& settings,
                                   const std::optional<ServerEntry>& server = std::nullopt);
    bool store_passkey_token(const std::string& username, const std::string& token, const Json& settings,
                             const std::optional<ServerEntry>& server = std::nullopt);
    void delete_passkey_token(const std::string& username, const Json& settings,
                              const std::optional<ServerEntry>& server = std::nullopt);

    // The account a passkey of this user is filed under; also the key of the
    // setting `passkey_ids`.
    std::string passkey_account(const std::string& username, const Json& settings,
                                const std::optional<ServerEntry>& server = std::nullopt) const;

    const std::filesystem::path& client_conf() const { return client_conf_; }

private:
    // What the store's calls share with the writer thread, which may still
    // be working after the store is gone.
    struct Core;
    class Writer;

    std::shared_ptr<Core> core_;
    std::shared_ptr<Writer> writer_;  // null: writes happen in the caller
    std::filesystem::path client_conf_;
};

// The process's store on the platform keychain, with its write cache.
CredentialStore& app_credential_store();

}  // namespace pellix
