/*
 * Turns stored server records of uncertain shape into clean `ServerEntry` values and back into
 * JSON. Records pass through `normalize_server_entry`, which fills gaps and converts types, and
 * lists then go through `dedupe_server_entries`, which decides what is kept and which entry is
 * primary. Typed entries take the same road, by way of their JSON form, so one set of rules covers
 * both sources.
 */
#include "config/server_entry.h"

#include "config/values.h"

#include <algorithm>

namespace pellix {
namespace {

// The text form of a stored value: strings as they are, other values as
// JSON text, absent or null as empty.
std::string as_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    return dump_json(*it);
}

// Takes numbers and numeric texts alike: "5000" gives 5000, while a missing port, "abc", 0 or -1
// gives 2005.
std::int64_t as_port(const Json& record) {
    if (!record.is_object()) return kDefaultChatPort;
    auto it = record.find("port");
    if (it == record.end()) return kDefaultChatPort;
    auto port = json_to_int(*it);
    return port && *port > 0 ? *port : kDefaultChatPort;
}

bool as_primary(const Json& record) {
    if (!record.is_object()) return false;
    auto it = record.find("primary");
    return it != record.end() && json_truth(*it);
}

}  // namespace

// Hosts are compared as stored, without trimming, so callers normalise entries first. Name,
// `cafile` and `primary` play no part.
bool ServerEntry::same_server(const ServerEntry& other) const {
    return port == other.port && lower_ascii(host) == lower_ascii(other.host);
}

ServerEntry normalize_server_entry(const Json& record) {
    ServerEntry e;
    e.host = trim_text(as_text(record, "host"));
    e.name = trim_text(as_text(record, "name"));
    // The order matters: the host stands in for a missing name, and "Server" is used only when the
    // host is empty too.
    if (e.name.empty()) e.name = e.host;
    if (e.name.empty()) e.name = "Server";
    e.cafile = trim_text(as_text(record, "cafile"));
    e.port = as_port(record);
    e.primary = as_primary(record);
    return e;
}

ServerEntry normalize_server_entry(const ServerEntry& entry) {
    return normalize_server_entry(server_entry_to_json(entry));
}

std::vector<ServerEntry> dedupe_server_entries(const std::vector<ServerEntry>& entries) {
    std::vector<ServerEntry> kept;
    for (const auto& raw : entries) {
        ServerEntry e = normalize_server_entry(raw);
        if (e.host.empty()) continue;
        bool seen = false;
        for (const auto& k : kept) {
            if (k.same_server(e)) {
                seen = true;
                break;
            }
        }
        // A dropped duplicate takes its `primary` flag with it. With Chat:2005 not primary and
        // chat:2005 primary, the first is kept and, if no other kept entry is primary, is marked
        // below.
        if (!seen) kept.push_back(std::move(e));
    }
    bool any_primary = false;
    for (const auto& k : kept) any_primary = any_primary || k.primary;
    if (!any_primary && !kept.empty()) kept.front().primary = true;
    return kept;
}

std::vector<ServerEntry> dedupe_server_entries(const Json& entries) {
    std::vector<ServerEntry> list;
    if (entries.is_array()) {
        for (const auto& record : entries) list.push_back(normalize_server_entry(record));
    }
    return dedupe_server_entries(list);
}

Json server_entries_to_json(const std::vector<ServerEntry>& entries) {
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(server_entry_to_json(e));
    return list;
}

Json server_entry_to_json(const ServerEntry& entry) {
    Json j = Json::object();
    j["name"] = entry.name;
    j["host"] = entry.host;
    j["port"] = entry.port;
    j["cafile"] = entry.cafile;
    j["primary"] = entry.primary;
    return j;
}

bool has_server_named(const std::vector<ServerEntry>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const ServerEntry& e) { return e.name == name; });
}

}  // namespace pellix
