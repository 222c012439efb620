// The server information text shown from the main window, built from a
// `server_info_response` and the connection's own details, and the size and
// duration texts it uses.
#pragma once

#include "config/server_entry.h"
#include "protocol/json.h"

#include <cstdint>
#include <string>

namespace pellix {

// "{n} bytes" below 1024, else KB, MB or GB (1024-based) with one decimal.
std::string format_size(std::int64_t size_bytes);

// "1d 1h 1m 1s": days only when not zero, each smaller unit once a larger
// one is written, seconds always. Negative counts as 0.
std::string format_duration(std::int64_t seconds);

// The sixteen lines, joined by "\n". `entry` is the active server entry
// (normalised here); `encrypted` tells whether the session runs over TLS.
std::string server_info_text(const Json& answer, const ServerEntry& entry, bool encrypted);

}  // namespace pellix
