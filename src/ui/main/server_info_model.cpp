/*
 * Turns a JSON answer and the connection's details into a fixed block of labelled lines, so that a
 * partial answer still gives the full layout. server_info_text first works out the values that
 * need conversion or a fallback of their own, then fills the table of lines, reading the plain
 * members through member_text. The size and duration formatters are pure functions, and nothing is
 * kept between calls.
 */
#include "ui/main/server_info_model.h"

#include "config/values.h"

#include <cmath>
#include <cstdio>

namespace pellix {
namespace {

// Strings are taken as they are, because dump() would put JSON quotes around them; a number such
// as 12 becomes "12".
std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The member as text; "N/A" when absent or null.
std::string member_text(const Json& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return "N/A";
    return as_text(*it);
}

// Even the largest 64-bit size, about 8589934592.0 GB, fits the buffer.
std::string one_decimal(double x, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", x, unit);
    return buf;
}

}  // namespace

// The unit is chosen on the exact byte count, before rounding: 1536 gives "1.5 KB", while 1048575
// is still below the MB limit and gives "1024.0 KB". Negative sizes come out in bytes.
std::string format_size(std::int64_t size_bytes) {
    if (size_bytes < 1024) return std::to_string(size_bytes) + " bytes";
    double size = static_cast<double>(size_bytes);
    if (size_bytes < 1048576) return one_decimal(size / 1024.0, "KB");
    if (size_bytes < 1073741824) return one_decimal(size / 1048576.0, "MB");
    return one_decimal(size / 1073741824.0, "GB");
}

std::string format_duration(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    std::int64_t days = seconds / 86400, hours = seconds % 86400 / 3600, mins = seconds % 3600 / 60,
                 secs = seconds % 60;
    std::string out;
    auto piece = [&](std::int64_t n, char unit) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
        out += unit;
    };
    // Testing the larger units too keeps zeros in the middle: 86405 seconds gives "1d 0h 0m 5s",
    // and 0 gives "0s".
    if (days) piece(days, 'd');
    if (hours || days) piece(hours, 'h');
    if (mins || hours || days) piece(mins, 'm');
    piece(secs, 's');
    return out;
}

std::string server_info_text(const Json& answer_in, const ServerEntry& entry_in, bool encrypted) {
    // An answer that is not an object is read as an empty one, so each lookup misses and the
    // defaults apply.
    const Json answer = answer_in.is_object() ? answer_in : Json::object();
    ServerEntry entry = normalize_server_entry(entry_in);

    std::string port = std::to_string(entry.port);
    // The port the server reports wins over the one in the entry.
    if (auto it = answer.find("port"); it != answer.end() && !it->is_null()) port = as_text(*it);

    std::int64_t uptime = 0;
    if (auto it = answer.find("uptime_seconds"); it != answer.end()) uptime = json_to_int(*it).value_or(0);

    std::string size = "No limit";
    if (auto it = answer.find("size_limit"); it != answer.end()) {
        auto limit = json_to_int(*it);
        // Zero, a negative number or a value that does not convert leaves "No limit".
        if (limit && *limit > 0) size = format_size(*limit);
    }

    std::string extensions;
    if (auto it = answer.find("blackfiles"); it != answer.end() && it->is_array()) {
        for (const auto& ext : *it) {
            if (!extensions.empty()) extensions += ", ";
            // The dot is added here, so the elements "exe" and "bat" become ".exe, .bat".
            extensions += "." + as_text(ext);
        }
    }
    if (extensions.empty()) extensions = "None";

    const std::string lines[] = {
        "Connected Server",
        "Name: " + entry.name,
        "Host: " + entry.host,
        "Port: " + port,
        std::string("Encryption: ") + (encrypted ? "Yes" : "No"),
        "",
        "Server Status",
        "Registered users: " + member_text(answer, "total_users"),
        "Users online: " + member_text(answer, "online_users"),
        "Admins online: " + member_text(answer, "online_admin_users"),
        "Uptime: " + format_duration(uptime),
        "",
        "File Policy",
        "File size limit: " + size,
        "Blocked file extensions: " + extensions,
        "Max status length: " + member_text(answer, "max_status_length"),
    };
    std::string text;
    for (size_t i = 0; i < std::size(lines); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace pellix
