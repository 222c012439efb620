// The process-wide server that connections made without an explicit server
// entry go to. Safe to read and write from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellix {

struct ActiveServerConfig {
    std::string host;
    std::int64_t port = 2005;
    std::optional<std::string> cafile;  // nullopt: the system trust store
};

ActiveServerConfig active_server_config();
void set_active_server_config_values(ActiveServerConfig config);

}  // namespace pellix
