// The texts and decisions of adding contacts and inviting users, apart from
// the dialogs: the check of a typed user name, the invite offer after a
// refused add, the outcome of an invite and the bot token notices. The row
// changes themselves are the contact list model's.
#pragma once

#include "protocol/message_readers.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// The name from the "Add Contact" dialog: trimmed; refused when blank or the
// signed-in user's own name (letter case counts). The refusal is shown in a
// message box titled "Input Error".
struct AddContactName {
    std::string name;
    std::optional<std::string> refusal;
};
AddContactName check_add_contact_name(std::string_view entered, const std::string& self);

// The user named by the server's "User '{name}' does not exist" in the
// reason of a refused add; nullopt when the reason does not say so.
std::optional<std::string> invite_candidate(const std::string& reason);
// The Yes/No question (title "Invite User") that offers the invite.
std::string invite_offer_question(const std::string& name);

// What an `invite_result` shows: a notification (8 seconds) when it went
// out, else a message box.
struct InviteOutcome {
    bool notify = false;
    std::string title;  // "Invite Sent" or "Invite Failed"
    std::string text;
};
InviteOutcome invite_outcome(const InviteResult& result);

// The bot token of an added contact (trimmed, empty when none) and its texts.
std::string issued_bot_token(const ContactRecord& record);
std::string bot_token_issued_text(const std::string& user);    // notification "Bot Token Issued"
std::string bot_token_chat_line(const std::string& token);     // System line in the bot's chat window
std::string bot_token_revoked_text(const std::string& bot);    // notification "Bot Token Revoked"
// The add-contact requests still waiting for an answer, oldest first. The
// server answers them in order and a refusal names no user, so a refusal
// belongs to the oldest request.
class PendingAdds {
public:
    void requested(std::string name) { names_.push_back(std::move(name)); }
    // add_contact_success for `name` (letter case ignored, as servers may
    // spell the name their own way).
    void succeeded(std::string_view name);
    // add_contact_failed: the name of the request it answers, if any.
    std::optional<std::string> failed();

private:
    std::deque<std::string> names_;
};

inline constexpr const char* BOT_TOKEN_REVOKED_CHAT_LINE = "Bot auth token was revoked after contact removal.";

}  // namespace pellix
