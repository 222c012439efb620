// The logic of the administration windows (server command console, bot
// rules manager, group policy manager) without the windows: command text
// normalisation, the bounded response log, bot names, and the policy
// document and schema as shown. No window code here.
#pragma once

#include "protocol/json.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// Lines a tool window's log (console history, call events) keeps at most:
// the oldest go first, so a chatty server cannot grow a log without bound.
inline constexpr std::size_t kToolLogLineLimit = 5000;

inline constexpr std::size_t kToolLogByteLimit = 16u << 20;

// The lines of a tool window's log, oldest first, at most `limit` lines and
// `max_bytes` bytes (the newest line is always kept). The window's list
// mirrors it: after push() it drops as many first rows as push() returned.
class BoundedLog {
public:
    explicit BoundedLog(std::size_t limit = kToolLogLineLimit, std::size_t max_bytes = kToolLogByteLimit)
        : limit_(limit), max_bytes_(max_bytes) {}
    // Appends a line; returns how many of the oldest lines went.
    std::size_t push(std::string line);
    const std::deque<std::string>& lines() const { return lines_; }
    std::size_t size() const { return lines_.size(); }

private:
    std::size_t limit_, max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<std::string> lines_;
};

// --- Server command console -------------------------------------------------

// The `cmd` sent for what the user typed: trimmed, one leading "/" removed
// and trimmed again, and "help" for "help" or "?" in any letter case.
// nullopt when the text is blank (nothing is sent).
std::optional<std::string> admin_command(std::string_view typed);

// "{ts} | {text}": one history line of the console.
std::string admin_response_line(const std::string& timestamp, const std::string& text);

// --- Bot rules ----------------------------------------------------------------

inline constexpr const char* kDefaultBot = "openclaw-bot";

// The built-in bot names and every contact whose trimmed name ends in "-bot"
// (any letter case), without duplicates, sorted without regard to case.
std::vector<std::string> known_bot_names(const std::vector<std::string>& contacts);

// The bot a request is for: the name list's text trimmed, or the default
// bot when that is empty.
std::string selected_bot(std::string_view text);

// "Loaded {scope} rules for {bot}. Editable" / "... Read-only for non-admins."
std::string bot_rules_loaded_line(const std::string& scope, const std::string& bot, bool editable);

// --- Group policy ---------------------------------------------------------------

// The group named by the entry: trimmed, "__global__" when empty.
std::string policy_group(std::string_view entry);
// The `group` member of a request: nullopt for the global policy.
std::optional<std::string> policy_request_group(std::string_view entry);

// The policy document as the editor shows it: JSON with two-space
// indentation, members in the received order, non-ASCII written as is.
// It is plain text: the editor never interprets it.
std::string policy_document_text(const Json& policy);

// One line per schema entry, sorted by name (character-code order):
// "{key} ({type}, default={default}) - {description}".
std::vector<std::string> policy_schema_lines(const Json& schema);

// The editor's text as the `updates` of a save: an empty (or blank) text is
// the empty object; otherwise it must parse as a JSON object. On failure
// `updates` is nullopt and `error` holds the parser's message or "Policy
// JSON must be an object.".
struct PolicyEdit {
    std::optional<Json> updates;
    std::string error;
};
PolicyEdit parse_policy_text(std::string_view text);

// "Loaded policy for {group}. Editable" / "... Read-only (admin required)."
std::string policy_loaded_line(const std::string& group, bool editable);

}  // namespace pellix
