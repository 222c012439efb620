/*
 * Turns what the user types and what the server sends into the command texts, names and lines that
 * the administration windows use. Apart from the log, which keeps its lines and a running byte
 * count between calls, these are plain functions from text or JSON to a result. A policy makes a
 * round trip: it is written out as indented JSON for the editor, and the edited text is parsed
 * back into the object to save. Blank text selects the default bot, the global group or an empty
 * set of updates, whereas a blank command yields nothing to send.
 */
#include "ui/admin/admin_models.h"

#include "config/values.h"
#include "protocol/message_readers.h"

#include <algorithm>

namespace pellix {

std::size_t BoundedLog::push(std::string line) {
    // Counted before the move, after which the size of `line` can no longer be relied on. bytes_
    // stays equal to the summed sizes of lines_.
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    std::size_t dropped = 0;
    // The byte bound spares the last remaining line, so one line larger than max_bytes_ empties
    // the log of older lines but stays itself. With a limit of 3 and three short lines held, a
    // fourth push drops one and returns 1.
    while (lines_.size() > limit_ || (bytes_ > max_bytes_ && lines_.size() > 1)) {
        bytes_ -= lines_.front().size();
        lines_.pop_front();
        ++dropped;
    }
    return dropped;
}

std::optional<std::string> admin_command(std::string_view typed) {
    std::string cmd = trim_text(typed);
    if (cmd.empty()) return std::nullopt;
    // One slash goes, then the blanks behind it: "/ kick Bob" becomes "kick Bob", while "//x"
    // becomes "/x".
    if (cmd.front() == '/') cmd = trim_text(std::string_view(cmd).substr(1));
    std::string lower = lower_ascii(cmd);
    // The lower-case copy serves just this test; other commands keep the letter case that was
    // typed.
    if (lower == "help" || lower == "?") cmd = "help";
    return cmd;
}

std::string admin_response_line(const std::string& timestamp, const std::string& text) {
    return timestamp + " | " + text;
}

std::vector<std::string> known_bot_names(const std::vector<std::string>& contacts) {
    std::vector<std::string> names = {"helper-bot", kDefaultBot, "assistant-bot"};
    for (const std::string& contact : contacts) {
        std::string name = trim_text(contact);
        std::string lower = lower_ascii(name);
        // The length test comes before the subtraction, since size() - 4 on a shorter name would
        // wrap round to a huge position.
        if (name.empty() || lower.size() < 4 || lower.compare(lower.size() - 4, 4, "-bot") != 0) continue;
        // Duplicates are compared with case, so a contact "Helper-Bot" is listed beside the
        // built-in "helper-bot".
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // Stable, so names differing only in case keep their insertion order, with the built-in
    // spelling ahead of a contact's.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return lower_ascii(a) < lower_ascii(b); });
    return names;
}

std::string selected_bot(std::string_view text) {
    std::string bot = trim_text(text);
    return bot.empty() ? kDefaultBot : bot;
}

std::string bot_rules_loaded_line(const std::string& scope, const std::string& bot, bool editable) {
    return "Loaded " + scope + " rules for " + bot + ". " + (editable ? "Editable" : "Read-only for non-admins.");
}

std::string policy_group(std::string_view entry) {
    std::string group = trim_text(entry);
    return group.empty() ? kGlobalPolicyGroup : group;
}

std::optional<std::string> policy_request_group(std::string_view entry) {
    std::string group = policy_group(entry);
    // Typing the global group's own name gives the same request as leaving the entry blank.
    if (group == kGlobalPolicyGroup) return std::nullopt;
    return group;
}

std::string policy_document_text(const Json& policy) {
    JsonStyle style;
    style.indent = 2;
    style.item_separator = ",";
    style.key_separator = ": ";
    style.ensure_ascii = false;
    // Anything but an object is shown as an empty object, so the editor starts from text that
    // parse_policy_text accepts.
    return dump_json(policy.is_object() ? policy : Json::object(), style);
}

namespace {

// A schema value in its plain text form.
std::string plain_text(const Json& v) {
    // Returned directly, because dump_json would put quotes and escapes around the string.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "";
    return dump_json(v);
}

std::string member_text(const Json& entry, const char* key, const std::string& fallback) {
    if (!entry.is_object()) return fallback;
    auto it = entry.find(key);
    // A missing member takes the fallback, but one present as null becomes empty text: without
    // "type" the line says "any", with a null type it says nothing there.
    if (it == entry.end()) return fallback;
    return plain_text(*it);
}

}  // namespace

std::vector<std::string> policy_schema_lines(const Json& schema) {
    std::vector<std::string> lines;
    if (!schema.is_object()) return lines;
    // Each entry is taken with its key as the object is walked: looking a key
    // up again costs a pass over an ordered object, so a large schema would
    // take quadratic time.
    std::vector<std::pair<const std::string*, const Json*>> entries;
    entries.reserve(schema.size());
    // The pointers refer into `schema`, which must stay unchanged until the lines are built;
    // sorting them moves no JSON values.
    for (auto it = schema.begin(); it != schema.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    lines.reserve(entries.size());
    for (const auto& [key, entry] : entries) {
        // An entry "max" holding type "int" and default 5, with no description, gives "max (int,
        // default=5) - ".
        lines.push_back(*key + " (" + member_text(*entry, "type", "any") + ", default=" +
                        member_text(*entry, "default", "") + ") - " + member_text(*entry, "description", ""));
    }
    return lines;
}

PolicyEdit parse_policy_text(std::string_view text) {
    PolicyEdit edit;
    std::string trimmed = trim_text(text);
    if (trimmed.empty()) {
        edit.updates = Json::object();
        return edit;
    }
    std::string error;
    auto value = parse_json(trimmed, &error);
    if (!value) {
        // A failed parse gets a message even if the parser left none, so the window has something
        // to show.
        edit.error = error.empty() ? "invalid JSON" : error;
    } else if (!value->is_object()) {
        // Text such as [1] or 5 is valid JSON and parses, but updates have to be named members.
        edit.error = "Policy JSON must be an object.";
    } else {
        edit.updates = std::move(*value);
    }
    return edit;
}

std::string policy_loaded_line(const std::string& group, bool editable) {
    return "Loaded policy for " + group + ". " + (editable ? "Editable" : "Read-only (admin required).");
}

}  // namespace pellix
