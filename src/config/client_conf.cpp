/*
 * Turns client.conf into server entries, a start-up target, update sources and the texts of the
 * administration form, and writes that form back. Reads start at read_ini_file(), and most results
 * are built from defaults that the file's keys override. Server lists pass through
 * normalize_server_entry() and dedupe_server_entries(), with entries from the file placed first so
 * that they win. The settings object is changed only by merge_server_entries(), which the lookups
 * by name then build on.
 */
#include "config/client_conf.h"

#include "build_config.h"
#include "config/atomic_file.h"
#include "config/values.h"
#include "diagnostics/event_log.h"

#include <iostream>
#include <mutex>
#include <set>

namespace pellix {
namespace fs = std::filesystem;
namespace {

// One warning per distinct problem, however often the file is read.
void warn_refused(const std::string& error) {
    // The set is keyed by the full error text and lives as long as the process, so a file that
    // fails with a different text is reported again.
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        // The lock covers only the set; printing and logging happen after it is released, so other
        // threads do not wait for output.
        if (!reported.insert(error).second) return;
    }
    std::cout << "Ignoring client.conf: " << error << std::endl;
    log_event("warn", "client_conf_ignored", Json{{"error", error}});
}

// Upper and lower case are treated alike. Any other word gives nullopt, which leaves the choice of
// a default to the caller.
std::optional<bool> boolean_word(const std::string& text) {
    std::string t = lower_ascii(text);
    if (t == "1" || t == "yes" || t == "true" || t == "on") return true;
    if (t == "0" || t == "no" || t == "false" || t == "off") return false;
    return std::nullopt;
}

// "server: Backup" gives "Backup", "server 2" gives "2".
std::string default_section_name(const std::string& section) {
    std::string name = section;
    size_t at = name.find("server");
    if (at != std::string::npos) name.erase(at, 6);
    size_t b = name.find_first_not_of(" :");
    // Nothing but spaces and colons was left, as with a bare "server:", so there is no name to
    // take from the heading.
    if (b == std::string::npos) return "Server";
    size_t e = name.find_last_not_of(" :");
    return name.substr(b, e - b + 1);
}

ServerEntry entry_from_section(const IniFile& ini, const std::string& section, const std::string& default_name) {
    Json record = Json::object();
    record["name"] = ini.get(section, "name").value_or(default_name);
    record["host"] = ini.get(section, "host").value_or(build::kDefaultChatHost);
    // A missing port is passed on as empty text, so that a missing key and an unusable number both
    // end in the default port below.
    auto port = parse_whole_number(ini.get(section, "port").value_or(""));
    record["port"] = port.value_or(kDefaultChatPort);
    record["cafile"] = ini.get(section, "cafile").value_or("");
    auto primary = ini.get(section, "primary");
    // A missing key and a word that boolean_word() does not know both count as not primary.
    record["primary"] = primary ? boolean_word(*primary).value_or(false) : false;
    return normalize_server_entry(record);
}

// Cuts at each comma and trims the pieces but keeps the empty ones: "a/b,,c/d" gives three, the
// middle one empty. update_settings_from_ini() drops those later.
std::vector<std::string> split_repos(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        pieces.push_back(trim_text(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Picks the entry named by the first non-empty of `names`, else the first.
ServerEntry pick_by_name(const std::vector<ServerEntry>& entries, const Json& settings,
                         std::initializer_list<const char*> names) {
    Json wanted = "";
    for (const char* key : names) {
        auto it = settings.is_object() ? settings.find(key) : settings.end();
        // The first key with a non-empty value ends the search, even if no entry has that name;
        // the result is then the first entry, and later keys are not tried.
        if (it != settings.end() && json_truth(*it)) {
            wanted = *it;
            break;
        }
    }
    if (wanted.is_string()) {
        const auto& name = wanted.get_ref<const std::string&>();
        for (const auto& e : entries) {
            if (e.name == name) return e;
        }
    }
    // Needs a non-empty list, which settings_server_entries() guarantees by adding the start-up
    // target when nothing else is left.
    return entries.front();
}

// Names are compared exactly, including case. A missing key or a value that is not text counts as
// naming nothing, which makes merge_server_entries() repair it.
bool names_an_entry(const Json& settings, const char* key, const std::vector<ServerEntry>& entries) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return false;
    for (const auto& e : entries) {
        if (e.name == it->get_ref<const std::string&>()) return true;
    }
    return false;
}

}  // namespace

std::optional<IniFile> read_client_conf(const fs::path& path) {
    IniReadResult result = read_ini_file(path);
    // Only a file that exists but could not be parsed is worth a warning; a missing one gives
    // nullopt silently.
    if (result.present && !result.file) warn_refused(result.error);
    return std::move(result.file);
}

ActiveServerConfig load_server_config(const fs::path& path) {
    ActiveServerConfig config{build::kDefaultChatHost, kDefaultChatPort, std::nullopt};
    auto ini = read_client_conf(path);
    if (!ini || !ini->has_section("server")) return config;
    if (auto host = ini->get("server", "host")) config.host = *host;
    if (auto port = parse_whole_number(ini->get("server", "port").value_or(""))) {
        // Zero or a negative number parses as a whole number but is no usable port, so the default
        // stays in place.
        if (*port > 0) config.port = *port;
    }
    if (auto cafile = ini->get("server", "cafile"); cafile && !cafile->empty()) config.cafile = *cafile;
    return config;
}

ServerEntry server_config_entry(const ActiveServerConfig& config) {
    return normalize_server_entry(Json{{"host", config.host}, {"port", config.port}, {"cafile", config.cafile.value_or("")}});
}

std::vector<ServerEntry> server_entries_from_ini(const IniFile& ini) {
    std::vector<ServerEntry> entries;
    // The plain section goes in first, whatever its position in the file, so it comes ahead of the
    // named sections in the de-duplication.
    if (ini.has_section("server")) entries.push_back(entry_from_section(ini, "server", kDefaultServerName));
    for (const auto& section : ini.sections()) {
        // rfind() with position 0 tests for a prefix. The space or colon is part of it, so a
        // section called "servers" is not taken for a server.
        if (section.rfind("server ", 0) == 0 || section.rfind("server:", 0) == 0) {
            entries.push_back(entry_from_section(ini, section, default_section_name(section)));
        }
    }
    return dedupe_server_entries(entries);
}

std::vector<ServerEntry> load_server_entries_from_client_conf(const fs::path& path) {
    auto ini = read_client_conf(path);
    return ini ? server_entries_from_ini(*ini) : std::vector<ServerEntry>{};
}

void merge_server_entries(Json& settings, const std::vector<ServerEntry>& file_entries, const ServerEntry& fallback) {
    std::vector<ServerEntry> all = file_entries.empty() ? std::vector<ServerEntry>{fallback} : file_entries;
    auto user = settings.find("server_entries");
    if (user != settings.end() && user->is_array()) {
        // The user's records are normalised before they are compared with the file's entries, so
        // that both sides have the same form when duplicates are looked for.
        for (const auto& record : *user) all.push_back(normalize_server_entry(record));
    }
    std::vector<ServerEntry> merged = dedupe_server_entries(all);
    // Keeps the list non-empty, which the calls to front() below depend on.
    if (merged.empty()) merged.push_back(fallback);
    // This overwrites the array that `user` points to, so it has to come after the loop that
    // copies the user's records.
    settings["server_entries"] = server_entries_to_json(merged);

    if (!names_an_entry(settings, "primary_server_name", merged)) {
        // A stored name that still matches is left alone. Otherwise the first entry marked primary
        // is chosen, or the first of the list when none is marked.
        const ServerEntry* chosen = &merged.front();
        for (const auto& e : merged) {
            if (e.primary) {
                chosen = &e;
                break;
            }
        }
        settings["primary_server_name"] = chosen->name;
    }
    // Comes after the repair of the primary name, because that name is the replacement used here
    // and must already match an entry.
    if (!names_an_entry(settings, "last_server_name", merged)) {
        std::string primary = json_text(settings, "primary_server_name");
        settings["last_server_name"] = primary.empty() ? merged.front().name : primary;
    }
}

std::vector<ServerEntry> settings_server_entries(const Json& settings, const fs::path& client_conf) {
    std::vector<ServerEntry> entries =
        dedupe_server_entries(settings.is_object() && settings.contains("server_entries") ? settings["server_entries"]
                                                                                          : Json());
    // client.conf is read here only if the settings yield no entry, so the result holds at least
    // one.
    if (entries.empty()) entries.push_back(server_config_entry(load_server_config(client_conf)));
    return entries;
}

ServerEntry resolve_default_server_entry(const Json& settings, const fs::path& client_conf) {
    return pick_by_name(settings_server_entries(settings, client_conf), settings,
                        {"primary_server_name", "last_server_name"});
}

UpdateSettings update_settings_from_ini(const IniFile* ini) {
    // The fallback is used when there is no file or no value for the key. A value that is present
    // replaces it.
    auto get = [ini](const char* key, const char* fallback) {
        auto value = ini ? ini->get("updates", key) : std::nullopt;
        return value ? *value : std::string(fallback);
    };
    UpdateSettings settings;
    settings.feed_url = trim_text(get("feed_url", ""));
    std::vector<std::string> candidates{trim_text(get("preferred_repo", kDefaultPreferredRepo))};
    for (auto& piece : split_repos(get("fallback_repos", kDefaultFallbackRepos))) candidates.push_back(piece);
    // Keeps the first occurrence of each "owner/name". With "a/b" preferred and "c/d, a/b, x" as
    // fallbacks the result is a/b, c/d: the second a/b is a repeat and x has no slash.
    for (auto& repo : candidates) {
        if (repo.empty() || repo.find('/') == std::string::npos) continue;
        bool repeat = false;
        for (const auto& kept : settings.repos) repeat = repeat || kept == repo;
        if (!repeat) settings.repos.push_back(repo);
    }
    // With no usable name left, both built-in sources are used, which keeps the list non-empty for
    // the update check.
    if (settings.repos.empty()) settings.repos = {kDefaultPreferredRepo, kDefaultFallbackRepos};
    return settings;
}

std::optional<UpdateSettings> load_update_settings(const fs::path& path, std::string* error) {
    IniReadResult result = read_ini_file(path);
    if (result.present && !result.file) {
        warn_refused(result.error);
        if (error) *error = result.error;
        return std::nullopt;
    }
    // A null pointer stands for a missing file and makes update_settings_from_ini() work from the
    // defaults alone.
    return update_settings_from_ini(result.file ? &*result.file : nullptr);
}

ClientConfAdminValues read_client_conf_admin_values(const fs::path& path) {
    auto ini = read_client_conf(path);
    auto get = [&ini](const char* section, const char* key, std::string fallback) {
        auto value = ini ? ini->get(section, key) : std::nullopt;
        return value ? *value : fallback;
    };
    ClientConfAdminValues values;
    values.host = get("server", "host", build::kDefaultChatHost);
    auto port = parse_whole_number(get("server", "port", ""));
    values.port = std::to_string(port.value_or(kDefaultChatPort));
    values.cafile = get("server", "cafile", "");
    values.feed_url = get("updates", "feed_url", "");
    values.preferred_repo = get("updates", "preferred_repo", kDefaultPreferredRepo);
    values.fallback_repos = get("updates", "fallback_repos", kDefaultFallbackRepos);
    return values;
}

std::optional<std::string> write_client_conf_admin_values(const ClientConfAdminValues& values, const fs::path& path) {
    IniReadResult result = read_ini_file(path);
    // Going on with an empty IniFile here would replace the administrator's existing file with
    // just the six keys, so the write is refused. Only a missing file starts out empty.
    if (result.present && !result.file) return result.error;
    IniFile ini = result.file ? std::move(*result.file) : IniFile{};
    ini.add_section("server");
    ini.add_section("updates");
    auto port = parse_whole_number(values.port);
    // All checks come before the write, so an early return leaves the file on disk alone.
    if (!port) return std::string("Server port must be a valid number.");
    // A line break (a pasted carriage return) would end the value there and
    // start another key, or repeat one and make the whole file unreadable.
    for (const std::string* value : {&values.host, &values.cafile, &values.feed_url, &values.preferred_repo,
                                     &values.fallback_repos}) {
        // The check looks at the trimmed text because that is what gets stored. The port needs no
        // such check: it is written from the parsed number.
        if (trim_text(*value).find_first_of("\r\n") != std::string::npos)
            return std::string("A value cannot hold a line break.");
    }
    ini.set("server", "host", trim_text(values.host));
    ini.set("server", "port", std::to_string(*port));
    ini.set("server", "cafile", trim_text(values.cafile));
    ini.set("updates", "feed_url", trim_text(values.feed_url));
    ini.set("updates", "preferred_repo", trim_text(values.preferred_repo));
    ini.set("updates", "fallback_repos", trim_text(values.fallback_repos));
    return replace_file_contents(path, ini.to_text());
}

}  // namespace pellix
