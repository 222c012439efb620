// Server entries: which chat servers the user knows and how to reach them.
#pragma once

#include "protocol/json.h"

#include <cstdint>
#include <string>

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

}  // namespace pellix
