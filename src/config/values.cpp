/*
 * Converts loosely typed values to texts, whole numbers and truth values without throwing on a
 * wrong type. `json_to_int` sorts by JSON type and passes strings on to `parse_whole_number`,
 * which trims them first. Input that has no sensible number gives nullopt, leaving the choice of a
 * default to the caller, whereas numbers that are too large are clamped.
 */
#include "config/values.h"

#include <cmath>
#include <limits>

namespace pellix {
namespace {

// A fixed list, so the result does not depend on the locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trim_text(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // Bytes outside A to Z stay as they are, so multi-byte UTF-8 characters survive unchanged.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string t = trim_text(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // Nothing is left after the optional sign: covers empty and blank texts as well as a lone "-".
    if (i == t.size()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    bool overflow = false;
    bool after_digit = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        // "1_000" passes, while "_1", "1__0" and "1_" are refused.
        if (c == '_') {
            // Only single underscores between two digits.
            if (!after_digit || i + 1 == t.size() || t[i + 1] < '0' || t[i + 1] > '9') return std::nullopt;
            after_digit = false;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        after_digit = true;
        // Tests before multiplying, so `magnitude` cannot wrap around. The loop goes on after an
        // overflow because a later bad character must still give nullopt.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    if (negative) {
        // The smallest value, -2^63, also takes this branch: its magnitude does not fit a signed
        // integer, so it could not be negated below.
        if (overflow || magnitude > static_cast<std::uint64_t>(kMax)) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > static_cast<std::uint64_t>(kMax)) return kMax;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> json_to_int(const Json& value) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Must come before the `is_number_integer` test, which is true for unsigned numbers too; there
    // a value above the signed maximum would not be clamped.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        d = std::trunc(d);
        // The bound lies a little below 2^63, about 9.22e18, so the cast further down stays in
        // range. Fractions are cut towards zero: 4.9 gives 4 and -4.9 gives -4.
        if (d >= 9.2e18) return kMax;
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) return parse_whole_number(value.get_ref<const std::string&>());
    return std::nullopt;
}

bool json_truth(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        // Only the length counts, so the texts "0" and "false" are true.
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

std::string json_text(const Json& object, std::string_view key, std::string_view fallback) {
    if (object.is_object()) {
        auto it = object.find(std::string(key));
        // Other types are not converted: a member holding 5 gives the fallback, not "5".
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

}  // namespace pellix
