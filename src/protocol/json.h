// JSON values and the exact text forms the program writes.
//
// Every object keeps its members in the order they were inserted: the order
// reaches the server and the files on disk, so `Json` is the ordered variant.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

using Json = nlohmann::ordered_json;

struct JsonStyle {
    // Indent per level; a negative value writes everything on one line.
    int indent = -1;
    // Separator between members/elements and between a key and its value.
    // With an indent the item separator is written before the line break, so
    // "," is the usual choice there.
    std::string_view item_separator = ", ";
    std::string_view key_separator = ": ";
    // Write every character outside ASCII as \uXXXX (surrogate pairs beyond
    // U+FFFF), so the output is pure ASCII.
    bool ensure_ascii = true;
};

// Serialises `value` in the style of the reference writer the server and the
// settings files expect: strings escaped as `"`, `\\`, \n \r \t \b \f, other
// control characters and DEL as \u00XX (lower-case hex), the slash left alone,
// whole numbers without a fraction, floats in the shortest form that reads back
// to the same number ("1.0", "0.1", "1e+16", "1e-05").
std::string dump_json(const Json& value, const JsonStyle& style = {});

// The wire form: one line, ", " and ": ", ASCII only, one final line feed.
std::string to_wire_line(const Json& message);

// Parses one JSON text. Returns nullopt and fills `error` (when given) with the
// parser's message when the text is not valid JSON or not valid UTF-8. A
// surrogate escape without its partner (\ud800 alone, \udc00 first) is valid
// JSON that other clients send; it reads as U+FFFD.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);

}  // namespace pellix
