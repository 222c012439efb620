#include "config/server_entry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace pellix {
namespace {

std::string trim(std::string s) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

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

std::int64_t as_port(const Json& record) {
    if (!record.is_object()) return kDefaultChatPort;
    auto it = record.find("port");
    if (it == record.end()) return kDefaultChatPort;
    std::int64_t port = kDefaultChatPort;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        port = it->is_number_unsigned()
                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(),
                                                                       std::numeric_limits<std::int64_t>::max()))
                   : it->get<std::int64_t>();
    } else if (it->is_boolean()) {
        port = it->get<bool>() ? 1 : 0;
    } else if (it->is_number_float()) {
        double d = it->get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return kDefaultChatPort;
        port = static_cast<std::int64_t>(std::trunc(d));
    } else if (it->is_string()) {
        std::string text = trim(it->get<std::string>());
        size_t i = 0;
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
        if (i == text.size() || text.size() - i > 18) return kDefaultChatPort;
        for (size_t k = i; k < text.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(text[k])) && text[k] != '_') return kDefaultChatPort;
        }
        std::string digits;
        for (char c : text.substr(i)) {
            if (c != '_') digits += c;
        }
        if (digits.empty()) return kDefaultChatPort;
        port = std::stoll(digits);
        if (text[0] == '-') port = -port;
    } else {
        return kDefaultChatPort;
    }
    return port > 0 ? port : kDefaultChatPort;
}

bool as_primary(const Json& record) {
    if (!record.is_object()) return false;
    auto it = record.find("primary");
    if (it == record.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
    if (it->is_number_float()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
}

}  // namespace

bool ServerEntry::same_server(const ServerEntry& other) const {
    return port == other.port && lower(host) == lower(other.host);
}

ServerEntry normalize_server_entry(const Json& record) {
    ServerEntry e;
    e.host = trim(as_text(record, "host"));
    e.name = trim(as_text(record, "name"));
    if (e.name.empty()) e.name = e.host;
    if (e.name.empty()) e.name = "Server";
    e.cafile = trim(as_text(record, "cafile"));
    e.port = as_port(record);
    e.primary = as_primary(record);
    return e;
}

ServerEntry normalize_server_entry(const ServerEntry& entry) {
    return normalize_server_entry(server_entry_to_json(entry));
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

}  // namespace pellix
