// Conversions of loosely typed stored values (settings members, INI texts)
// with the forgiving rules the configuration files have always been read by.
#pragma once

#include "protocol/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// White space removed from both ends (ASCII white space).
std::string trim_text(std::string_view s);
std::string lower_ascii(std::string_view s);

// A whole number written in decimal: surrounding blanks, an optional sign and
// digits, optionally grouped by single underscores ("1_000"). Values beyond
// the 64-bit range are clamped. nullopt for anything else ("4.5", "", "12a").
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// A stored value as a whole number: integers as they are, fractions cut to
// their whole part, true/false as 1/0, texts by parse_whole_number; nullopt
// for null, arrays, objects and texts that are not whole numbers.
std::optional<std::int64_t> json_to_int(const Json& value);

// Truth value: false for null, false, 0, "" and empty arrays and objects.
bool json_truth(const Json& value);

// The member as text when it is a string, else `fallback`.
std::string json_text(const Json& object, std::string_view key, std::string_view fallback = {});

}  // namespace pellix
