// The user settings file, user_settings.json: every preference, the server
// list as the user last edited it and the sign-in choices.
//
// One record per process, loaded at start and written back after every
// change. The password lives in memory only; the credential store keeps it.
#pragma once

#include "config/credentials.h"
#include "config/server_entry.h"
#include "protocol/json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// The settings record: a JSON object whose members keep their order (the
// order of the file).
class UserSettings {
public:
    UserSettings() : data_(Json::object()) {}
    explicit UserSettings(Json data) : data_(std::move(data)) {}

    Json& data() { return data_; }
    const Json& data() const { return data_; }

    bool has(std::string_view key) const { return data_.contains(std::string(key)); }
    // Reads with a fallback for a missing member: `text` takes strings only,
    // `flag` the truth value of any member, `integer` any whole-number form.
    std::string text(std::string_view key, std::string_view fallback = {}) const;
    bool flag(std::string_view key, bool fallback = false) const;
    std::int64_t integer(std::string_view key, std::int64_t fallback) const;
    // Adds the member at the end, or replaces its value in place.
    void set(std::string_view key, Json value) { data_[std::string(key)] = std::move(value); }
    void erase(std::string_view key) { data_.erase(std::string(key)); }

    bool operator==(const UserSettings&) const = default;

private:
    Json data_;
};

// Where the settings and the files they depend on live.
struct SettingsContext {
    std::filesystem::path settings_path;                  // user_settings.json
    std::filesystem::path client_conf = kClientConfName;  // client.conf
    CredentialStore* credentials = nullptr;               // nullptr: no credential store
    ConsoleSink console = print_console_line;
};
// The process's files, credential store and console.
SettingsContext app_settings_context();

// A fresh record: every key with its default, in file order. The server
// defaults come from the entries of client.conf.
UserSettings default_user_settings(const std::vector<ServerEntry>& client_conf_entries);

// Loads the settings file over the defaults, merges the server lists,
// repairs values and fills `password` from the credential store (or the old
// `password_fallback`). Never fails: an unreadable file gives the defaults.
UserSettings load_user_config(const SettingsContext& context);
UserSettings load_user_config();
// The same without asking the credential store: `password` stays as the file
// had it (empty). The keychain may be slow or locked, so the program looks
// the password up apart (PendingPassword) instead of before its first window.
UserSettings load_user_config_without_password(const SettingsContext& context);
// What load_user_config puts into `password`: the password remembered for
// the settings' credential server in the store (both account forms), else
// the decoded `password_fallback`. nullopt when `password` stays as it is: no
// user name, `remember` off, or nothing stored and no fallback.
std::optional<std::string> load_remembered_password(const UserSettings& settings, const SettingsContext& context);

// The remembered password of a record loaded without it, looked up once on a
// thread of its own (load_remembered_password on a copy). Whoever needs it
// (automatic sign-in, the login dialog's password box) waits for that one
// answer off the GUI thread. The store bounds the wait (see credentials.h).
class PendingPassword {
public:
    // Starts the lookup; answers nullopt at once when the record has no
    // remembered password to look up. `context.credentials` must outlive the
    // lookup.
    PendingPassword(const UserSettings& settings, const SettingsContext& context);

    // The answer; waits for it. Any thread.
    std::optional<std::string> wait() const;
    bool answered() const;
    // Whether the answer is the password of `user` on `server`: the record's
    // user name and credential server when it was loaded.
    bool is_for(const std::string& user, const ServerEntry& server) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::string user_;
    std::optional<ServerEntry> server_;  // nullopt: nothing was looked up
};

// Writes the record without `password` and `password_fallback`, replacing the
// file atomically, then stores or removes the remembered password (queued to
// the credential store's writer when it has one, so the caller never waits
// for the keychain). Failures are printed, never thrown.
void save_user_config(const UserSettings& settings, const SettingsContext& context);
void save_user_config(const UserSettings& settings);

// The file text: four-space indent, ASCII only, no final line feed.
std::string user_settings_file_text(const UserSettings& settings);

// Moves user_settings.json from its old place in the program folder into the
// configuration folder, once: only when the old file exists and the new one
// does not. Prints what happened.
void migrate_user_settings(const std::filesystem::path& legacy_path, const std::filesystem::path& settings_path,
                           const ConsoleSink& console = print_console_line);
void migrate_user_settings();

// The in-memory `password` belongs to the settings' credential server. After a
// change of the server list that moves that server away from `before`, it is
// dropped, so that the next save never stores it for another server.
void drop_password_of_moved_server(UserSettings& settings, const ServerEntry& before,
                                   const std::filesystem::path& client_conf);

// A password change the server confirmed for `username` while signed in to
// `signed_in`. When this user's password is remembered, the new one replaces
// the one remembered for that server and no other: the in-memory `password`
// (saved at once) when that server is the settings' credential server, else
// its own entry in the credential store. Returns whether anything was kept.
bool remember_changed_password(UserSettings& settings, const std::string& username, const ServerEntry& signed_in,
                               const std::string& new_password, const SettingsContext& context);

// The password to sign in to `server` with: the in-memory `password` when it
// belongs to that server (the settings' credential server), else the one
// remembered for exactly that server. Empty when none.
std::string remembered_password_for(const UserSettings& settings, const ServerEntry& server,
                                    const SettingsContext& context);

// Standard Base64 into UTF-8 text. Lenient: characters outside the alphabet
// are skipped and decoding ends at complete padding. nullopt when the value
// is not ASCII, is cut short, or does not decode to UTF-8.
std::optional<std::string> decode_base64_text(std::string_view text);

}  // namespace pellix
