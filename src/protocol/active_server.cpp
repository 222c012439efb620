/*
 * Keeps one mutex-guarded server configuration, handed out and replaced by value, so a caller's
 * copy stays unchanged when another thread sets a new one.
 */
#include "protocol/active_server.h"

#include "build_config.h"

#include <mutex>

namespace pellix {
namespace {

std::mutex g_mutex;
// Call with g_mutex held: the reference leads to the shared object itself.
ActiveServerConfig& storage() {
    static ActiveServerConfig config{build::kDefaultChatHost, 2005, std::nullopt};
    return config;
}

}  // namespace

ActiveServerConfig active_server_config() {
    std::lock_guard lock(g_mutex);
    return storage();
}

void set_active_server_config_values(ActiveServerConfig config) {
    std::lock_guard lock(g_mutex);
    storage() = std::move(config);
}

}  // namespace pellix
