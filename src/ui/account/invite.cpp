/*
 * Finds an invite in the program's arguments, has a server validate its token and words the result
 * for the user. An argument goes through query_text and parse_query_pairs to become an
 * InviteContext. fetch_invite_validation reports its own failures in the same form as a server
 * refusal, a status and a reason, so invite_preview_text handles both alike. Nothing is kept
 * between calls.
 */
#include "ui/account/invite.h"

#include "config/values.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/shown_text.h"


namespace pellix {
namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which
// form_decode uses as its test for a real escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            // Only a plus in the input becomes a space. An escaped "%2B" yields a plus that stays
            // one, as the output is not scanned again.
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            // Two digits make one byte: "%41" is 4 * 16 + 1 = 65, the letter A. An escape that is
            // cut short or has other characters, such as "%4" at the end or "%zz", is copied as it
            // stands.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // Decoded only when all bytes are there, because one character may be spread over several
    // escapes, as in "%C3%A9".
    return decode_utf8_replace(out);
}

// The query text of an argument, or empty when it has none.
std::string query_text(const std::string& arg) {
    size_t q = arg.find('?');
    size_t h = arg.find('#');
    // A question mark behind the "#" belongs to the fragment and starts no query. In "x?a=1#t" the
    // marks are at 1 and 5, so the three characters "a=1" are taken.
    if (q != std::string::npos && (h == std::string::npos || q < h)) {
        size_t end = h == std::string::npos ? arg.size() : h;
        std::string query = arg.substr(q + 1, end - q - 1);
        if (!query.empty()) return query;
    }
    // Accepts a bare query such as "invite=abc&user=ann". A link without a query is kept out by
    // its "://", even if it has an equals sign elsewhere.
    if (arg.find('=') != std::string::npos && arg.find("://") == std::string::npos) return arg;
    return {};
}

std::string first_value(const std::vector<std::pair<std::string, std::string>>& pairs, const char* key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return v;
    }
    return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_query_pairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // One past the end stops the loop, while a start equal to the size, after a trailing "&",
        // still runs once and gives an empty piece that is skipped.
        start = amp == std::string::npos ? query.size() + 1 : amp + 1;
        size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        // Only the first "=" separates, so "invite=a=b" has the value "a=b". Splitting comes
        // before decoding, which keeps an escaped "&" or "=" inside its value.
        std::string value = pair.substr(eq + 1);
        // Empty values are dropped, so in "invite=&invite=x" first_value finds "x".
        if (value.empty()) continue;
        out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(value));
    }
    return out;
}

std::optional<InviteContext> parse_invite_context_from_args(const std::vector<std::string>& args) {
    bool expect_token = false;
    for (const std::string& raw : args) {
        std::string arg = trim_text(raw);
        if (arg.empty()) continue;
        // After "--invite" the next argument that is not blank is the token, whatever it looks
        // like. If none follows, the result is nothing.
        if (expect_token) {
            return InviteContext{arg, "", "", "--invite"};
        }
        if (arg == "--invite") {
            expect_token = true;
            continue;
        }
        if (arg.rfind("--invite=", 0) == 0) {
            std::string token = trim_text(arg.substr(arg.find('=') + 1));
            if (!token.empty()) return InviteContext{token, "", "", "--invite"};
            // An empty "--invite=" does not end the search; a later argument may still hold an
            // invite.
            continue;
        }
        std::string query = query_text(arg);
        if (query.empty()) continue;
        auto pairs = parse_query_pairs(query);
        std::string token = trim_text(first_value(pairs, "invite"));
        if (token.empty()) continue;
        return InviteContext{token, trim_text(first_value(pairs, "user")), trim_text(first_value(pairs, "email")), arg};
    }
    return std::nullopt;
}

Json fetch_invite_validation(const ServerEntry* entry, const std::string& token, const OneShotOptions& options) {
    auto error = [](const std::string& reason) { return Json{{"status", "error"}, {"reason", reason}}; };
    std::string t = trim_text(token);
    if (t.empty()) return error("Missing invite token.");
    auto r = one_shot_exchange(entry, msg::validate_invite(t), options);
    if (!r.ok) return error(r.error);
    // Any reply of the right action is returned whole, refusals included, so the caller must still
    // look at its status.
    if (r.reply.is_object() && r.reply.value("action", Json()) == "invite_validation") return r.reply;
    return error("Invite validation failed.");
}

namespace {
// The longest refusal reason the invite preview shows.
constexpr std::size_t kShownReasonChars = 500;
}  // namespace

std::string invite_preview_text(const Json& validation) {
    // Texts from the server, each cut and shown on one line with its
    // controls and direction marks visible.
    auto text = [&](const char* key, std::size_t max_chars) {
        auto it = validation.find(key);
        // Trimmed before the cut, so a value of spaces counts as missing and takes the fallback
        // wording. `text` may only be called once `validation` is known to be an object.
        return it != validation.end() && it->is_string() ? shown_inline(trim_text(it->get<std::string>()), max_chars)
                                                          : std::string();
    };
    if (validation.is_object() && validation.value("status", Json()) == "ok") {
        std::string who = text("invite_user", kShownNameChars);
        std::string email = text("invite_email", kShownNameChars);
        // With the user "ann" and no e-mail this reads "Invite ready for ann. Use Create Account
        // to continue."
        return "Invite ready for " + (who.empty() ? std::string("this account") : who) +
               (email.empty() ? std::string() : " (" + email + ")") + ". Use Create Account to continue.";
    }
    std::string reason = validation.is_object() ? text("reason", kShownReasonChars) : std::string();
    if (reason.empty()) reason = "Unknown invite error.";
    return "Invite link is not valid on this server: " + reason;
}

}  // namespace pellix
