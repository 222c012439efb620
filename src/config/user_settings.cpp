/*
 * Builds the settings record in layers and keeps the remembered password apart from the file.
 * Loading starts from the defaults, lays the file's members over them, merges the server lists,
 * repairs bad values and last looks up the password, either directly or through `PendingPassword`
 * on a second thread. Saving goes the other way: the file text is written without the password,
 * which is handed to the credential store. The in-memory password belongs to the server that
 * `credential_server_entry` picks from the current settings, so code that changes the server list
 * must check that this server is still the same before saving.
 */
#include "config/user_settings.h"

#include "build_config.h"
#include "config/atomic_file.h"
#include "config/client_conf.h"
#include "config/paths.h"
#include "config/values.h"
#include "protocol/utf8.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

namespace pellix {
namespace fs = std::filesystem;
namespace {

// The comparison is exact, so "Send" does not match "send", and a value that is not a string never
// matches.
bool one_of(const Json& value, std::initializer_list<const char*> allowed) {
    if (!value.is_string()) return false;
    for (const char* a : allowed) {
        if (value.get_ref<const std::string&>() == a) return true;
    }
    return false;
}

// Negative windows become 0, and values that are not numbers become the fallback: "-5" gives 0,
// "abc" gives 300 when that is the fallback. A missing member is not added.
void repair_window(Json& data, const char* key, std::int64_t fallback) {
    auto it = data.find(key);
    if (it == data.end()) return;
    auto seconds = json_to_int(*it);
    *it = seconds ? std::max<std::int64_t>(*seconds, 0) : fallback;
}

void repair_values(Json& data) {
    // Indexing a missing member creates it as null, which `one_of` refuses, so the member exists
    // with a permitted value afterwards.
    if (!one_of(data["enter_key_action"], {"send", "place_call", "none"})) data["enter_key_action"] = "send";
    repair_window(data, "message_edit_window_seconds", 300);
    repair_window(data, "message_undo_window_seconds", 15);
    for (const char* key : {"allow_cross_server_directory_message", "double_escape_to_close_chat",
                            "incoming_popup_on_message", "incoming_alert_on_message"}) {
        auto it = data.find(key);
        // Stores a real boolean in place of whatever the file held: 0 becomes false, and a
        // non-empty text becomes true whatever it says.
        if (it != data.end()) *it = json_truth(*it);
    }
    for (const char* key : {"directory_dm_defaults", "passkey_ids"}) {
        if (!data[key].is_object()) data[key] = Json::object();
    }
    if (!one_of(data["autologin_mode"], {"password", "passkey"})) data["autologin_mode"] = "password";
}

// The settings file's object, or nullopt (with the console line) when it is
// missing, unreadable or not a JSON object.
std::optional<Json> read_settings_file(const fs::path& path, const ConsoleSink& console) {
    std::error_code ec;
    // A file that is not there returns without a console line, since that is normal on a first
    // start. The line is printed for a file that exists but cannot be opened or does not hold an
    // object.
    if (!fs::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<Json> parsed;
    if (in && !in.bad()) parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) {
        console("Could not load user_settings.json, using defaults.");
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::string UserSettings::text(std::string_view key, std::string_view fallback) const {
    return json_text(data_, key, fallback);
}

// The fallback is for a missing member only: a member that is present but null reads as false even
// when the fallback is true.
bool UserSettings::flag(std::string_view key, bool fallback) const {
    auto it = data_.find(std::string(key));
    return it == data_.end() ? fallback : json_truth(*it);
}

std::int64_t UserSettings::integer(std::string_view key, std::int64_t fallback) const {
    auto it = data_.find(std::string(key));
    if (it == data_.end()) return fallback;
    // Here the fallback also covers a member that is present but has no whole-number form, such as
    // "4.5" or null.
    return json_to_int(*it).value_or(fallback);
}

SettingsContext app_settings_context() {
    SettingsContext context;
    context.settings_path = app_paths().settings_path();
    context.client_conf = app_paths().client_conf_path();
    context.credentials = &app_credential_store();
    return context;
}

UserSettings default_user_settings(const std::vector<ServerEntry>& client_conf_entries) {
    std::string last = kDefaultServerName;
    std::string primary = kDefaultServerName;
    if (!client_conf_entries.empty()) {
        last = client_conf_entries.front().name;
        primary = client_conf_entries.front().name;
        // The first entry marked primary wins; without one, the first entry keeps both roles. For
        // entries A and B with only B primary, the last server is A and the primary server is B.
        for (const auto& e : client_conf_entries) {
            if (e.primary) {
                primary = e.name;
                break;
            }
        }
    }
    Json d = Json::object();
    d["remember"] = false;
    d["autologin"] = false;
    d["autologin_mode"] = "password";
    d["username"] = "";
    d["password"] = "";
    d["soundpack"] = "default";
    d["default_soundpack"] = "default";
    d["soundpack_base_url"] = build::kSoundPackBaseUrl;
    d["log_submit_url"] = build::kLogSubmitBaseUrl;
    d["sound_volume"] = 80;
    d["call_input_volume"] = 80;
    d["call_output_volume"] = 80;
    d["show_main_action_buttons"] = true;
    d["chat_logging"] = Json::object();
    d["server_entries"] = server_entries_to_json(client_conf_entries);
    d["last_server_name"] = last;
    d["primary_server_name"] = primary;
    d["auto_open_received_files"] = true;
    d["read_messages_aloud"] = false;
    d["typing_indicators"] = true;
    d["announce_typing"] = true;
    d["enter_key_action"] = "send";
    d["escape_main_action"] = "none";
    d["double_escape_to_close_chat"] = true;
    d["save_chat_history_default"] = false;
    d["message_edit_window_seconds"] = 300;
    d["message_undo_window_seconds"] = 15;
    d["allow_cross_server_directory_message"] = true;
    d["directory_dm_defaults"] = Json::object();
    d["incoming_popup_on_message"] = false;
    d["incoming_alert_on_message"] = false;
    d["passkey_ids"] = Json::object();
    return UserSettings(std::move(d));
}

UserSettings load_user_config_without_password(const SettingsContext& context) {
    std::vector<ServerEntry> file_entries = load_server_entries_from_client_conf(context.client_conf);
    ServerEntry fallback = server_config_entry(load_server_config(context.client_conf));

    UserSettings settings = default_user_settings(file_entries);
    Json& data = settings.data();
    if (auto file = read_settings_file(context.settings_path, context.console)) {
        // Replaces whole top-level members, so an object in the file is not merged with the
        // default object. Members unknown to the defaults are kept too, and a later save writes
        // them back.
        for (auto& [key, value] : file->items()) data[key] = value;
    }
    merge_server_entries(data, file_entries, fallback);
    repair_values(data);
    return settings;
}

std::optional<std::string> load_remembered_password(const UserSettings& settings, const SettingsContext& context) {
    std::string username = settings.text("username");
    if (username.empty() || !settings.flag("remember")) return std::nullopt;
    std::string password;
    if (context.credentials) password = context.credentials->load_password(username, settings.data());
    // An empty answer from the store counts as nothing stored, so the old fallback still gets its
    // turn.
    if (!password.empty()) return password;
    // A fallback that cannot be decoded gives an empty password, not nullopt, so the caller
    // overwrites `password` with an empty text.
    if (settings.flag("password_fallback")) return decode_base64_text(settings.text("password_fallback")).value_or("");
    return std::nullopt;
}

UserSettings load_user_config(const SettingsContext& context) {
    UserSettings settings = load_user_config_without_password(context);
    if (auto password = load_remembered_password(settings, context)) settings.set("password", *password);
    return settings;
}

UserSettings load_user_config() { return load_user_config(app_settings_context()); }

// Shared by the `PendingPassword` object and its thread through a `shared_ptr`, so the thread can
// still deliver its answer after the object is gone.
struct PendingPassword::State {
    mutable std::mutex mutex;
    mutable std::condition_variable done;
    // Kept apart from `password` because nullopt is a valid answer and could not be told from no
    // answer yet.
    bool answered = false;
    std::optional<std::string> password;

    // Sets both fields under one lock, so a waiter that sees `answered` also sees the password.
    // Notifying after the lock is released spares the woken thread from blocking on it again.
    void answer(std::optional<std::string> value) {
        {
            std::lock_guard lock(mutex);
            password = std::move(value);
            answered = true;
        }
        done.notify_all();
    }
};

PendingPassword::PendingPassword(const UserSettings& settings, const SettingsContext& context)
    : state_(std::make_shared<State>()), user_(settings.text("username")) {
    if (user_.empty() || !settings.flag("remember")) {
        state_->answer(std::nullopt);
        return;
    }
    // Fixed before the thread starts and not changed by any method here, so `is_for` can read it
    // without the lock.
    server_ = credential_server_entry(settings.data(), context.client_conf);
    try {
        // The thread works on its own copies of the settings and context, so later edits of the
        // record do not reach the lookup. It is detached, and nothing joins it.
        std::thread([state = state_, settings, context] { state->answer(load_remembered_password(settings, context)); })
            .detach();
    } catch (const std::system_error&) {
        // The lookup then runs on the calling thread and the constructor blocks until it is done,
        // but `wait` still gets its answer.
        state_->answer(load_remembered_password(settings, context));  // no thread to be had
    }
}

std::optional<std::string> PendingPassword::wait() const {
    std::unique_lock lock(state_->mutex);
    // The predicate returns at once when the answer came before the call, and it sends spurious
    // wake-ups back to waiting. The password is copied out, so several callers can each get it.
    state_->done.wait(lock, [&] { return state_->answered; });
    return state_->password;
}

bool PendingPassword::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

bool PendingPassword::is_for(const std::string& user, const ServerEntry& server) const {
    // `server_` is empty when nothing was looked up, so the result is then false for every user
    // and server. The user name must match exactly.
    return server_ && user == user_ && normalize_server_entry(server).same_server(*server_);
}

std::string user_settings_file_text(const UserSettings& settings) {
    // The members are erased from a copy, because the running program still needs the password in
    // the record.
    Json copy = settings.data();
    copy.erase("password");
    copy.erase("password_fallback");
    return dump_json(copy, JsonStyle{4, ",", ": ", true});
}

void save_user_config(const UserSettings& settings, const SettingsContext& context) {
    std::optional<std::string> error;
    try {
        error = replace_file_contents(context.settings_path, user_settings_file_text(settings));
    } catch (const std::exception& e) {
        error = e.what();
    }
    // A failed write is only printed; the password is still passed to the credential store below.
    if (error) context.console("Error saving settings file: " + *error);

    std::string username = settings.text("username");
    if (username.empty() || !context.credentials) return;
    // The server is worked out from the settings as they are now. After a change of the server
    // list, `drop_password_of_moved_server` must therefore run before this, or the old server's
    // password would be stored for the new one.
    ServerEntry server = credential_server_entry(settings.data(), context.client_conf);
    context.credentials->sync_password(username, settings.text("password"), settings.flag("remember"), server);
}

void save_user_config(const UserSettings& settings) { save_user_config(settings, app_settings_context()); }

void migrate_user_settings(const fs::path& legacy_path, const fs::path& settings_path, const ConsoleSink& console) {
    std::error_code ec;
    // An existing new file ends the migration, so this has to run before the first save creates
    // one.
    if (!fs::exists(legacy_path, ec) || fs::exists(settings_path, ec)) return;
    fs::rename(legacy_path, settings_path, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then remove the old file.
        ec.clear();
        // The old file is removed only once the copy has succeeded, so a failed copy loses
        // nothing. An error from either step stays in `ec` and is reported below.
        if (fs::copy_file(legacy_path, settings_path, ec)) fs::remove(legacy_path, ec);
    }
    if (ec) {
        console("Could not migrate settings: " + ec.message());
        return;
    }
    console("Migrated user_settings.json to " + settings_path.string());
}

void migrate_user_settings() {
    const Paths& paths = app_paths();
    migrate_user_settings(paths.legacy_settings_path(), paths.settings_path());
}

void drop_password_of_moved_server(UserSettings& settings, const ServerEntry& before,
                                   const std::filesystem::path& client_conf) {
    if (settings.text("password").empty()) return;
    // Only host and port count, so renaming the server keeps the password, while moving it from
    // port 2005 to 2006 clears it.
    if (credential_server_entry(settings.data(), client_conf).same_server(before)) return;
    settings.set("password", "");
}

bool remember_changed_password(UserSettings& settings, const std::string& username, const ServerEntry& signed_in,
                               const std::string& new_password, const SettingsContext& context) {
    if (username.empty() || !settings.flag("remember") || settings.text("username") != username) return false;
    ServerEntry target = normalize_server_entry(signed_in);
    if (target.same_server(credential_server_entry(settings.data(), context.client_conf))) {
        settings.set("password", new_password);
        save_user_config(settings, context);
        return true;
    }
    if (!context.credentials) return false;
    // The in-memory password is left alone here, since it belongs to another server.
    context.credentials->sync_password(username, new_password, true, target);
    return true;
}

std::string remembered_password_for(const UserSettings& settings, const ServerEntry& server,
                                    const SettingsContext& context) {
    // Normalising first lets a host with stray blanks or a missing port still match the credential
    // server. `remember` is not consulted for the in-memory password.
    ServerEntry target = normalize_server_entry(server);
    if (target.same_server(credential_server_entry(settings.data(), context.client_conf))) {
        return settings.text("password");
    }
    if (!context.credentials) return {};
    return context.credentials->load_password_for(settings.text("username"), target, settings.data());
}

// Each character carries six bits; `left` holds the bits that did not fill a byte yet. For "QQ==",
// both Q are 16: the second emits (16 << 2) | (16 >> 4) = 65, the letter A, and the two pads then
// complete the group of two.
std::optional<std::string> decode_base64_text(std::string_view text) {
    auto sextet = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int quad = 0;  // data characters of the current group of four
    int pads = 0;
    unsigned left = 0;
    bool complete = false;
    for (unsigned char c : text) {
        if (c >= 0x80) return std::nullopt;
        if (c == '=') {
            // Two data characters and two pads, or three and one, end the data.
            if (quad >= 2 && quad + ++pads >= 4) {
                complete = true;
                break;
            }
            continue;
        }
        int v = sextet(c);
        if (v < 0) continue;
        // Pads count only within one unbroken run. Otherwise a stray "=" in an earlier group would
        // let a later group of two end after a single pad.
        pads = 0;
        switch (quad) {
            case 0: left = static_cast<unsigned>(v); quad = 1; break;
            case 1:
                out += static_cast<char>((left << 2) | (static_cast<unsigned>(v) >> 4));
                left = static_cast<unsigned>(v) & 0x0F;
                quad = 2;
                break;
            case 2:
                out += static_cast<char>((left << 4) | (static_cast<unsigned>(v) >> 2));
                left = static_cast<unsigned>(v) & 0x03;
                quad = 3;
                break;
            default:
                out += static_cast<char>((left << 6) | static_cast<unsigned>(v));
                quad = 0;
                break;
        }
    }
    // Without padding, the data must end on a full group: "QUJD" is accepted, "QQ" is refused.
    if (!complete && quad != 0) return std::nullopt;
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

}  // namespace pellix
