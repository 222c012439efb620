// client.conf: the program-level server entries, the start-up server and the
// update sources, as an administrator prepared them.
//
// The file lives in the working folder and is opened by the relative name
// "client.conf"; every function takes the path so tests can point elsewhere.
// A missing file is normal. A file the INI reader refuses (see ini.h) is
// treated as missing and a warning goes to the event log.
#pragma once

#include "config/ini.h"
#include "config/server_entry.h"
#include "protocol/active_server.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

inline constexpr const char* kClientConfName = "client.conf";
inline constexpr const char* kDefaultServerName = "Default Server";
inline constexpr const char* kDefaultPreferredRepo = "Kestrune/PellixMessenger";
inline constexpr const char* kDefaultFallbackRepos = "Dalmorin/PellixMessenger";

// The parsed file; nullopt when it is missing, unreadable or refused.
std::optional<IniFile> read_client_conf(const std::filesystem::path& path = kClientConfName);

// The start-up target from the section `server`: host (the built-in default
// host when absent), port (2005 when absent, not a whole number or not
// positive), cafile (nullopt when absent or empty).
ActiveServerConfig load_server_config(const std::filesystem::path& path = kClientConfName);
// The start-up target as a normalised entry, named after its host.
ServerEntry server_config_entry(const ActiveServerConfig& config);

// The entries of the section `server` and of the sections headed
// "server <name>" or "server:<name>", in that order, de-duplicated; empty when
// the file or its server sections are missing.
std::vector<ServerEntry> load_server_entries_from_client_conf(const std::filesystem::path& path = kClientConfName);
std::vector<ServerEntry> server_entries_from_ini(const IniFile& ini);

// Merges the server lists at settings load: `server_entries` becomes the
// file entries (or the fallback alone when there are none) followed by the
// user's entries, de-duplicated so that file entries win; then
// `primary_server_name` and `last_server_name` are repaired to name an entry.
void merge_server_entries(Json& settings, const std::vector<ServerEntry>& file_entries,
                          const ServerEntry& fallback);

// The settings' entries de-duplicated, or the normalised start-up target
// alone when that leaves nothing.
std::vector<ServerEntry> settings_server_entries(const Json& settings,
                                                 const std::filesystem::path& client_conf = kClientConfName);

// The server to sign in to: the entry named by `primary_server_name`, else
// by `last_server_name`, else the first entry.
ServerEntry resolve_default_server_entry(const Json& settings,
                                         const std::filesystem::path& client_conf = kClientConfName);

// The update sources from the section `updates`.
struct UpdateSettings {
    std::string feed_url;            // empty: no feed
    std::vector<std::string> repos;  // "owner/name", preferred first, never empty
    bool operator==(const UpdateSettings&) const = default;
};
UpdateSettings update_settings_from_ini(const IniFile* ini);
// A missing file gives the defaults; an unreadable or refused one gives
// nullopt with the reason in `error` (the update check reports it).
std::optional<UpdateSettings> load_update_settings(const std::filesystem::path& path = kClientConfName,
                                                   std::string* error = nullptr);

// The six values the administration settings show and write, as texts.
struct ClientConfAdminValues {
    std::string host;
    std::string port;
    std::string cafile;
    std::string feed_url;
    std::string preferred_repo;
    std::string fallback_repos;
};
// The values as the file holds them, with the defaults for missing keys (a
// port that is not a whole number shows as 2005).
ClientConfAdminValues read_client_conf_admin_values(const std::filesystem::path& path = kClientConfName);
// Reads the file afresh, sets the six keys (trimmed) in the sections `server`
// and `updates` (added when missing) and writes the whole file back; other
// sections and keys are kept, comments are not. Returns the error text, or
// nullopt on success. A port that is not a whole number, a value with a line
// break in it, or an existing file that cannot be read, leaves the file as it
// was.
std::optional<std::string> write_client_conf_admin_values(const ClientConfAdminValues& values,
                                                          const std::filesystem::path& path = kClientConfName);

}  // namespace pellix
