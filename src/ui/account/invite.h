// Invite links: reading an invite from the command line, and asking a
// server whether the invite is valid there.
#pragma once

#include "config/server_entry.h"
#include "protocol/json.h"
#include "protocol/one_shot.h"

#include <optional>
#include <string>
#include <vector>

namespace pellix {

struct InviteContext {
    std::string invite_token;  // trimmed, never empty
    std::string invite_user;
    std::string invite_email;
    std::string source;  // "--invite", or the whole argument of a link
};

// The first invite found in the arguments (after the program name), if any.
std::optional<InviteContext> parse_invite_context_from_args(const std::vector<std::string>& args);

// Decodes a form query ("a=1&b=x+y"): percent escapes and "+" as space,
// pairs without a value dropped, the first value of a repeated key kept.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(const std::string& query);

// The server's invite_validation reply, or {status: "error", reason: ...}.
// Blocks for one one-shot exchange.
Json fetch_invite_validation(const ServerEntry* entry, const std::string& token, const OneShotOptions& options = {});

// The login dialog's line about the invite, from a validation reply.
std::string invite_preview_text(const Json& validation);

}  // namespace pellix
