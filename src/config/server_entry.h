// Server entries: which chat servers the user knows and how to reach them.
#pragma once

#include "protocol/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

inline constexpr std::int64_t kDefaultChatPort = 2005;

struct ServerEntry {
    std::string name;
    std::string host;
    std::int64_t port = kDefaultChatPort;
    std::string cafile;  // empty: the system trust store
    bool primary = false;

    // Same server: equal hosts (letter case ignored) and equal ports.
    bool same_server(const ServerEntry& other) const;
    bool operator==(const ServerEntry&) const = default;
};

// Normalises a record that may lack fields or hold them as other types.
ServerEntry normalize_server_entry(const Json& record);
ServerEntry normalize_server_entry(const ServerEntry& entry);

// The entry as a settings record: name, host, port, cafile, primary.
Json server_entry_to_json(const ServerEntry& entry);
Json server_entries_to_json(const std::vector<ServerEntry>& entries);

// Normalises every entry, drops those without a host and later entries for a
// server already kept (the first occurrence wins whole), and marks the first
// entry primary when none is. A `Json` that is not an array gives no entries.
std::vector<ServerEntry> dedupe_server_entries(const std::vector<ServerEntry>& entries);
std::vector<ServerEntry> dedupe_server_entries(const Json& entries);

// Whether one of the entries has this name.
bool has_server_named(const std::vector<ServerEntry>& entries, std::string_view name);

}  // namespace pellix
