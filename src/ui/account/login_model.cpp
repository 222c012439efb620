/*
 * Keeps the login window's server list with its primary and selected entry, checks sign-in
 * requests, and carries their outcome into the settings record. An accepted request fills the
 * public result fields and has store_choices() write the server choice at once; user name,
 * password and the remember flags reach the record later, through apply_login_success(). The
 * record's password belongs to one server, so the methods that rewrite the server choice note that
 * server first and call keep_password_with() afterwards.
 */
#include "ui/account/login_model.h"

#include "config/client_conf.h"
#include "config/credentials.h"
#include "config/values.h"

#include <algorithm>

namespace pellix {

LoginDialogModel::LoginDialogModel(UserSettings& settings, const std::filesystem::path& client_conf)
    : settings_(settings), client_conf_(client_conf) {
    server_entries_ = dedupe_server_entries(settings_.data().value("server_entries", Json::array()));
    // The list must not stay empty, because selected_server() uses at() and the primary falls back
    // to front(). With nothing saved, the client configuration supplies the single entry.
    if (server_entries_.empty()) {
        ServerEntry e = server_config_entry(load_server_config(client_conf));
        e.primary = true;
        server_entries_.push_back(e);
    }
    // A saved primary counts only if the list still has it. With "C" saved and entries "A" and
    // "B", the first one flagged primary is taken, or "A" if neither is flagged.
    std::string saved = settings_.text("primary_server_name");
    if (has_server_named(server_entries_, saved)) {
        primary_server_name_ = saved;
    } else {
        auto flagged = std::find_if(server_entries_.begin(), server_entries_.end(),
                                    [](const ServerEntry& e) { return e.primary; });
        primary_server_name_ = flagged != server_entries_.end() ? flagged->name : server_entries_.front().name;
    }
}

// Positions here are used as indexes for select(), so the order must match server_entries_ and no
// entry may be left out.
std::vector<std::string> LoginDialogModel::server_choice_lines() const {
    std::vector<std::string> out;
    for (const auto& e : server_entries_) {
        std::string mark = e.name == primary_server_name_ ? " [Primary]" : "";
        out.push_back(e.name + mark + " (" + e.host + ":" + std::to_string(e.port) + ")");
    }
    return out;
}

// The primary is tried only when no last server is saved. A saved name that is not in the list
// selects index 0.
size_t LoginDialogModel::populate_selection() {
    std::string preferred = settings_.text("last_server_name");
    if (preferred.empty()) preferred = primary_server_name_;
    auto it = std::find_if(server_entries_.begin(), server_entries_.end(),
                           [&](const ServerEntry& e) { return e.name == preferred; });
    selected_ = it == server_entries_.end() ? 0 : static_cast<size_t>(it - server_entries_.begin());
    return selected_;
}

// An index past the end is ignored, which keeps selected_ valid for at(). The settings learn of
// the choice later, from store_choices().
void LoginDialogModel::select(size_t index) {
    if (index < server_entries_.size()) selected_ = index;
}

std::string LoginDialogModel::initial_username() const { return settings_.text("username"); }

std::string LoginDialogModel::initial_password() const { return password_fill().text; }

ServerEntry LoginDialogModel::credential_server() const {
    return credential_server_entry(settings_.data(), client_conf_);
}

// With "old" saved for server A, selecting A gives {"old", user} and selecting B gives {"", user}:
// a lookup is asked for in both cases. Without "Remember me" or a saved name the result is empty
// and no lookup follows.
LoginDialogModel::PasswordFill LoginDialogModel::password_fill() const {
    std::string user = settings_.text("username");
    if (!initial_remember() || user.empty()) return {};
    std::string own = settings_.text("password");
    if (!own.empty() && selected_server().same_server(credential_server())) return {own, user};
    return {std::string(), user};
}

std::string LoginDialogModel::password_for_selected(const PasswordLookup& lookup) const {
    PasswordFill fill = password_fill();
    if (!fill.lookup_user || !lookup) return fill.text;
    std::string stored = lookup(*fill.lookup_user, selected_server());
    return stored.empty() ? fill.text : stored;
}

void LoginDialogModel::keep_password_with(const ServerEntry& before) {
    drop_password_of_moved_server(settings_, before, client_conf_);
}

bool LoginDialogModel::initial_remember() const { return settings_.flag("remember", true); }

bool LoginDialogModel::initial_autologin() const { return initial_remember() && settings_.flag("autologin", true); }

std::optional<std::string> LoginDialogModel::apply_server_manager(const std::vector<ServerEntry>& entries,
                                                                  const std::string& primary) {
    if (entries.empty()) return "At least one server entry is required.";
    // Both are noted before the list is replaced. The selection is kept by name, as positions may
    // shift; if the name is gone, the first entry takes over.
    std::string previous = selected_server().name;
    ServerEntry password_server = credential_server();
    server_entries_ = entries;
    settings_.set("server_entries", server_entries_to_json(server_entries_));
    if (!primary.empty()) primary_server_name_ = primary;
    if (!has_server_named(server_entries_, primary_server_name_)) primary_server_name_ = server_entries_.front().name;
    settings_.set("last_server_name", has_server_named(server_entries_, previous) ? previous : server_entries_.front().name);
    keep_password_with(password_server);
    // selected_ still refers to the old list: an index of 2 would make at() throw if one entry is
    // left.
    populate_selection();
    return std::nullopt;
}

std::string LoginDialogModel::set_selected_as_primary() {
    primary_server_name_ = selected_server().name;
    return primary_server_name_ + " is now your default server.";
}

// Runs after a request has passed its checks, so a refused one leaves the record untouched.
void LoginDialogModel::store_choices() {
    ServerEntry password_server = credential_server();
    for (auto& e : server_entries_) e.primary = e.name == primary_server_name_;
    settings_.set("server_entries", server_entries_to_json(server_entries_));
    settings_.set("last_server_name", selected_server().name);
    settings_.set("primary_server_name", primary_server_name_);
    // Should this sign-in fail, the next dialog must not offer the old
    // server's password for the newly chosen one.
    keep_password_with(password_server);
}

std::optional<std::string> LoginDialogModel::request_password_login(const std::string& user, const std::string& pass,
                                                                    bool remember, bool autologin) {
    if (user.empty() || pass.empty()) return "Username and password cannot be empty.";
    login_mode = "password";
    username = user;
    password = pass;
    remember_checked = remember;
    autologin_checked = autologin;
    store_choices();
    return std::nullopt;
}

std::optional<LoginDialogModel::Refusal> LoginDialogModel::request_passkey_login(
    const std::string& user, bool remember, bool autologin,
    const std::function<bool(const std::string&, const ServerEntry&)>& has_token) {
    std::string name = trim_text(user);
    if (name.empty()) return Refusal{"Username is required for passkey login.", "Login Error"};
    if (!has_token || !has_token(name, selected_server())) {
        return Refusal{"No passkey is saved for this user on the selected server.", "Passkey Not Found"};
    }
    login_mode = "passkey";
    username = name;
    // apply_login_success() saves this field as it stands, so a password from an earlier request
    // must not remain.
    password.clear();
    remember_checked = remember;
    autologin_checked = autologin;
    store_choices();
    return std::nullopt;
}

// Empty figures read "Unknown", so the preview keeps its shape when the server gave no snapshot; a
// disabled or blank message is replaced by the default greeting.
std::string welcome_preview_text(const WelcomeInfo& welcome, const ServerSnapshot& s) {
    std::string motd = trim_text(welcome.pre_login);
    if (!welcome.enabled || motd.empty()) motd = "Welcome to Pellix Messenger.";
    auto or_unknown = [](const std::string& v) { return v.empty() ? std::string("Unknown") : v; };
    std::string stats = "Server status: " + or_unknown(s.status) + "\nUsers online: " + or_unknown(s.online_users) +
                        "\nAdmins online: " + or_unknown(s.online_admin_users) +
                        "\nTotal users: " + or_unknown(s.total_users) + "\nServer uptime: " + or_unknown(s.uptime);
    std::string guide =
        "Connection help: Use Manage Servers to add more servers. Set one as Primary for default login. You can "
        "switch servers any time from this menu.";
    return motd + "\n\n" + stats + "\n\n" + guide;
}

void apply_login_success(UserSettings& settings, const LoginDialogModel& dialog) {
    settings.set("server_entries", server_entries_to_json(dialog.server_entries()));
    settings.set("last_server_name", dialog.selected_server().name);
    settings.set("primary_server_name", dialog.primary_server_name());
    if (dialog.remember_checked) {
        settings.set("username", dialog.username);
        settings.set("password", dialog.password);
        settings.set("remember", true);
        settings.set("autologin", dialog.autologin_checked);
        settings.set("autologin_mode", dialog.login_mode);
    } else {
        // Overwritten rather than left alone, so that credentials remembered earlier do not
        // outlive a login without "Remember me".
        settings.set("username", "");
        settings.set("password", "");
        settings.set("remember", false);
        settings.set("autologin", false);
        settings.set("autologin_mode", "password");
    }
}

// Starts from the defaults so that the previous account's settings do not carry over; the server
// list and choice are then taken from the dialog.
UserSettings settings_after_new_account(const std::vector<ServerEntry>& client_conf_entries,
                                        const std::string& username, const std::string& password,
                                        const LoginDialogModel& dialog) {
    UserSettings fresh = default_user_settings(client_conf_entries);
    fresh.set("username", username);
    fresh.set("password", password);
    fresh.set("remember", true);
    fresh.set("autologin", true);
    fresh.set("autologin_mode", "password");
    fresh.set("soundpack", "default");
    fresh.set("chat_logging", Json::object());
    fresh.set("server_entries", server_entries_to_json(dialog.server_entries()));
    fresh.set("last_server_name", dialog.selected_server().name);
    fresh.set("primary_server_name", dialog.primary_server_name());
    return fresh;
}

// The function shares ownership of pending but holds store by reference, so store must outlive it.
// wait() blocks; if it yields nothing, the answer is "" and the store is not asked.
PasswordBoxLookup password_box_lookup(std::shared_ptr<const PendingPassword> pending, CredentialStore& store) {
    return [pending = std::move(pending), &store](const std::string& user, const ServerEntry& server,
                                                  const Json& settings) {
        if (pending && pending->is_for(user, server)) return pending->wait().value_or("");
        return store.load_password_for(user, server, settings);
    };
}

bool should_autologin(const UserSettings& settings, bool has_invite) {
    return settings.flag("autologin") && !settings.text("username").empty() && !has_invite;
}

// "Login failed: Invalid Credentials" turns it off, while a reason such as "timeout" leaves the
// setting as it was. The saved name and password stay.
void apply_autologin_failure(UserSettings& settings, const std::string& reason) {
    if (lower_ascii(reason).find("invalid credentials") != std::string::npos) settings.set("autologin", false);
}

}  // namespace pellix
