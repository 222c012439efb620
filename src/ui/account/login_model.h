// What the login dialog shows and decides, apart from its window: the server
// list and its marks, the preview text, the "Remember me" coupling and the
// checks made before a sign-in is requested. The login loop's handling of
// the results (settings updates) lives here too.
#pragma once

#include "config/server_entry.h"
#include "config/user_settings.h"
#include "protocol/server_queries.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

class LoginDialogModel {
public:
    // Works on `settings` in place (the application's record).
    LoginDialogModel(UserSettings& settings, const std::filesystem::path& client_conf = kClientConfName);

    // The server list: "{name}{mark} ({host}:{port})".
    std::vector<std::string> server_choice_lines() const;
    // The entry to select when the list is (re)built: `last_server_name`,
    // else the primary, else the first. Also makes it the selected server.
    size_t populate_selection();
    void select(size_t index);
    size_t selected_index() const { return selected_; }
    const ServerEntry& selected_server() const { return server_entries_.at(selected_); }

    const std::vector<ServerEntry>& server_entries() const { return server_entries_; }
    const std::string& primary_server_name() const { return primary_server_name_; }

    // Initial control values; the password as far as it is known without
    // asking the credential store (see password_fill).
    std::string initial_username() const;
    std::string initial_password() const;

    // What the password box holds for the selected server: the password
    // remembered for exactly that server, never one remembered for another.
    // The record's own password belongs to its credential server and shows
    // first there; for any other server the box stays empty. `lookup_user`
    // says whom to look up in the credential store, whose answer, when it
    // has one, replaces what the box shows (the record's password may be a
    // stale one from the settings file).
    struct PasswordFill {
        std::string text;
        std::optional<std::string> lookup_user;
    };
    PasswordFill password_fill() const;
    // The same, asking `lookup` (user, server) -> stored password at once.
    using PasswordLookup = std::function<std::string(const std::string&, const ServerEntry&)>;
    std::string password_for_selected(const PasswordLookup& lookup) const;
    bool initial_remember() const;
    bool initial_autologin() const;

    // The Server Manager's result; returns the refusal text (shown as
    // "Server Manager") when it would leave no entry.
    std::optional<std::string> apply_server_manager(const std::vector<ServerEntry>& entries,
                                                    const std::string& primary);
    // Makes the selected server primary; returns the confirmation text.
    std::string set_selected_as_primary();

    // Checks and records a password login; the refusal text (title
    // "Login Error") when a field is empty.
    std::optional<std::string> request_password_login(const std::string& username, const std::string& password,
                                                      bool remember, bool autologin);
    struct Refusal {
        std::string message, title;
    };
    // `has_token` tells whether a passkey is stored for (user, server).
    std::optional<Refusal> request_passkey_login(
        const std::string& username, bool remember, bool autologin,
        const std::function<bool(const std::string&, const ServerEntry&)>& has_token);

    // Results read by the login loop.
    std::string login_mode = "password";
    std::string username, password;
    bool remember_checked = false, autologin_checked = false;

private:
    void store_choices();
    // After the record's server choices changed: a password that belonged to
    // the record's credential server does not move to another one.
    void keep_password_with(const ServerEntry& credential_server_before);
    ServerEntry credential_server() const;

    UserSettings& settings_;
    std::filesystem::path client_conf_;
    std::vector<ServerEntry> server_entries_;
    std::string primary_server_name_;
    size_t selected_ = 0;
};

// "{motd}\n\n{stats}\n\n{guide}" for the welcome preview.
std::string welcome_preview_text(const WelcomeInfo& welcome, const ServerSnapshot& snapshot);

// The login loop after a successful sign-in from the dialog.
void apply_login_success(UserSettings& settings, const LoginDialogModel& dialog);

// A fresh settings record after an account was created and signed in at once.
UserSettings settings_after_new_account(const std::vector<ServerEntry>& client_conf_entries,
                                        const std::string& username, const std::string& password,
                                        const LoginDialogModel& dialog);

// The credential-store lookup behind the login dialog's password box (its
// `remembered_password` service, asked on a worker thread): for the user and
// server that `pending` was started for, its answer, waited for; for any
// other, what `store` remembers for exactly that server. Without `pending`
// (or once it is dropped) always the store.
using PasswordBoxLookup = std::function<std::string(const std::string&, const ServerEntry&, const Json&)>;
PasswordBoxLookup password_box_lookup(std::shared_ptr<const PendingPassword> pending, CredentialStore& store);

// Whether start-up signs in by itself: `autologin` on, a user name saved, and
// no invite on the command line.
bool should_autologin(const UserSettings& settings, bool has_invite);
// After a failed automatic sign-in: "invalid credentials" in the reason (any
// letter case) turns automatic sign-in off.
void apply_autologin_failure(UserSettings& settings, const std::string& reason);

}  // namespace pellix
