/*
 * Turns a server's one-shot replies into records of display text. Each fetch function makes one
 * exchange and hands a successful reply to its parser; a failed exchange, or a reply with another
 * action, ends in the record's default values, so the caller sees no error. The snapshot parser
 * picks one of several uptime members and passes it through the uptime formatter.
 */
#include "protocol/server_queries.h"

#include "config/values.h"
#include "protocol/messages.h"

#include <cctype>
#include <cmath>

namespace pellix {
namespace {

std::string text_member(const Json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return dump_json(*it);
}

// Snapshot counts: texts as they are, numbers in decimal, anything else as
// its JSON text; "Unknown" when absent.
std::string count_text(const Json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end()) return "Unknown";
    if (it->is_string()) return it->get<std::string>();
    return dump_json(*it);
}

// Null, false, zero and an empty array or object count as not set.
bool is_set(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return false;
}

}  // namespace

WelcomeInfo welcome_from_reply(const Json& reply) {
    WelcomeInfo w;
    // The object test comes first because value() throws on anything but an object; a missing
    // action reads as null and so matches no name.
    if (!reply.is_object() || reply.value("action", Json()) != "welcome_info") return w;
    w.raw = reply;
    auto enabled = reply.find("enabled");
    w.enabled = enabled != reply.end() && is_set(*enabled);
    w.pre_login = text_member(reply, "pre_login");
    w.post_login = text_member(reply, "post_login");
    return w;
}

ServerSnapshot snapshot_from_reply(const Json& reply) {
    ServerSnapshot s;
    if (!reply.is_object() || reply.value("action", Json()) != "server_info_response") return s;
    s.status = "Online";
    s.online_users = count_text(reply, "online_users");
    s.online_admin_users = count_text(reply, "online_admin_users");
    s.total_users = count_text(reply, "total_users");
    Json raw;  // null: absent
    // The first member that is set wins, so a zero is passed over: uptime 0 with uptime_seconds 90
    // gives "1m 30s". When none is set, raw stays null and the text is "Unknown".
    for (const char* key : {"uptime", "server_uptime", "uptime_seconds"}) {
        auto it = reply.find(key);
        if (it != reply.end() && is_set(*it)) {
            raw = *it;
            break;
        }
    }
    s.uptime = _format_uptime(raw);
    return s;
}

WelcomeInfo fetch_server_welcome(const ServerEntry* entry, const OneShotOptions& options) {
    auto r = one_shot_exchange(entry, msg::get_welcome(), options);
    return r.ok ? welcome_from_reply(r.reply) : WelcomeInfo{};
}

ServerSnapshot fetch_server_snapshot(const ServerEntry* entry, const OneShotOptions& options) {
    auto r = one_shot_exchange(entry, msg::server_info(), options);
    return r.ok ? snapshot_from_reply(r.reply) : ServerSnapshot{};
}

std::string _format_uptime(const Json& value) {
    try {
        // The count is held as a sign and a magnitude, so that any 64-bit
        // number a server sends, the most negative included, is written as
        // it is; a float beyond 64 bits is no count.
        bool negative = false;
        unsigned long long s = 0;
        if (value.is_null()) return "Unknown";
        if (value.is_boolean()) {
            s = value.get<bool>() ? 1 : 0;
        } else if (value.is_number_unsigned()) {
            // Tested before the signed case, because is_number_integer() is true for unsigned
            // numbers too and a count above 2^63 - 1 would not fit a long long.
            s = value.get<unsigned long long>();
        } else if (value.is_number_integer()) {
            long long v = value.get<long long>();
            negative = v < 0;
            // Subtracting from zero in unsigned arithmetic gives the magnitude even for -2^63,
            // whose negation would overflow a long long.
            s = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else if (value.is_number()) {
            double d = std::trunc(value.get<double>());
            if (!(std::fabs(d) < 18446744073709551616.0)) return "Unknown";  // 2^64, and NaN
            negative = d < 0;
            s = static_cast<unsigned long long>(std::fabs(d));
        } else if (value.is_string()) {
            std::string t = trim_text(value.get<std::string>());
            if (t.empty()) return "Unknown";
            // Eighteen digits stay below 2^64, so stoull cannot overflow; a longer run of digits,
            // like "-5" or "2 days", is returned as trimmed text.
            bool digits = t.size() <= 18;
            for (char c : t) digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (!digits) return t;
            s = std::stoull(t);
        } else {
            return "Unknown";
        }
        unsigned long long days = s / 86400, hours = s % 86400 / 3600, mins = s % 3600 / 60, secs = s % 60;
        std::string out;
        auto piece = [&](unsigned long long n, const char* unit) {
            if (!out.empty()) out += ' ';
            out += std::to_string(n) + unit;
        };
        // Once a larger unit is written the smaller ones follow even at zero: 86400 gives "1d 0h
        // 0m 0s", while 59 gives "59s".
        if (days) piece(days, "d");
        if (hours || days) piece(hours, "h");
        if (mins || hours || days) piece(mins, "m");
        piece(secs, "s");
        // The sign stands once at the front: -90 gives "-1m 30s".
        return negative ? "-" + out : out;
    } catch (...) {
        return "Unknown";
    }
}

}  // namespace pellix
