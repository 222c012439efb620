// What the client asks a server before anyone signs in: its welcome texts
// and a status snapshot. Both block for one one-shot exchange and never fail:
// an unreachable server gives the fallback record.
#pragma once

#include "config/server_entry.h"
#include "protocol/json.h"
#include "protocol/one_shot.h"

#include <string>

namespace pellix {

struct WelcomeInfo {
    bool enabled = false;
    std::string pre_login;
    std::string post_login;
    Json raw = Json::object();  // the reply as received (empty for the fallback)
};

struct ServerSnapshot {
    std::string status = "Unreachable";
    std::string online_users = "Unknown";
    std::string online_admin_users = "Unknown";
    std::string total_users = "Unknown";
    std::string uptime = "Unknown";
};

// Reads a welcome_info reply; any other reply gives the fallback.
WelcomeInfo welcome_from_reply(const Json& reply);
// Reads a server_info_response reply; any other reply gives "Unreachable".
ServerSnapshot snapshot_from_reply(const Json& reply);

WelcomeInfo fetch_server_welcome(const ServerEntry* entry, const OneShotOptions& options = {});
ServerSnapshot fetch_server_snapshot(const ServerEntry* entry, const OneShotOptions& options = {});

// "1d 1h 1m 1s" from seconds (a number or a text of digits); another text is
// shown as it is; absent or unusable values give "Unknown".
std::string _format_uptime(const Json& value);

}  // namespace pellix
