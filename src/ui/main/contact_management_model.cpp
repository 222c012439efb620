/*
 * Turns typed names and server replies about adding contacts and inviting users into the texts and
 * decisions that the window shows. The free functions keep no state; only PendingAdds does, as a
 * queue of names filled when an add request goes out and drained by the success or refusal that
 * answers it. The reason of a refusal also passes through invite_candidate, and the name found
 * there feeds the invite question.
 */
#include "ui/main/contact_management_model.h"

#include "config/values.h"

#include <algorithm>
#include <cctype>

namespace pellix {

AddContactName check_add_contact_name(std::string_view entered, const std::string& self) {
    AddContactName r{trim_text(entered), std::nullopt};
    if (r.name.empty()) {
        r.refusal = "Username cannot be blank.";
    } else if (r.name == self) {
        r.refusal = "You cannot add yourself as a contact.";
    }
    return r;
}

std::optional<std::string> invite_candidate(const std::string& reason) {
    // User '{name}' does not exist, {name} one or more characters other than '.
    static constexpr std::string_view head = "User '";
    static constexpr std::string_view tail = "' does not exist";
    for (size_t at = reason.find(head); at != std::string::npos; at = reason.find(head, at + 1)) {
        size_t start = at + head.size();
        size_t quote = reason.find('\'', start);
        if (quote == std::string::npos) break;
        // The closing quote must follow a non-empty name and begin the tail: "User 'bob' does not
        // exist" gives bob, while "User '' does not exist" is passed over and the search goes on
        // one character after the head just found.
        if (quote > start && reason.compare(quote, tail.size(), tail) == 0) return reason.substr(start, quote - start);
    }
    return std::nullopt;
}

std::string invite_offer_question(const std::string& name) {
    return name + " does not have an account on this server yet. Would you like to send an invite?";
}

InviteOutcome invite_outcome(const InviteResult& result) {
    if (result.ok) {
        std::string method = result.method;
        std::transform(method.begin(), method.end(), method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return {true, "Invite Sent",
                method + " invite sent to " + (result.target.empty() ? "recipient" : result.target) + "."};
    }
    return {false, "Invite Failed", result.reason.empty() ? "Invite could not be sent." : result.reason};
}

std::string issued_bot_token(const ContactRecord& record) {
    return record.bot_auth_token ? trim_text(*record.bot_auth_token) : std::string();
}

std::string bot_token_issued_text(const std::string& user) {
    return user + " token created for this client session.";
}

std::string bot_token_chat_line(const std::string& token) { return "OpenClaw auth token issued: " + token; }

std::string bot_token_revoked_text(const std::string& bot) { return bot + " token removed for this client."; }

void PendingAdds::succeeded(std::string_view name) {
    const std::string wanted = lower_ascii(name);
    // Only the first match is removed, so a name requested twice keeps its second entry for the
    // second answer. A name that was not requested leaves the queue unchanged.
    auto it = std::find_if(names_.begin(), names_.end(), [&](const std::string& n) { return lower_ascii(n) == wanted; });
    if (it != names_.end()) names_.erase(it);
}

std::optional<std::string> PendingAdds::failed() {
    if (names_.empty()) return std::nullopt;
    std::string name = std::move(names_.front());
    names_.pop_front();
    return name;
}

}  // namespace pellix
