// What "&Send" does with the message box's text, without the window: the
// message to a non-contact held until they have been added, and the line
// written for the server.
#pragma once

#include "protocol/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

inline constexpr const char* kAddContactFirstTitle = "Add Contact First";
inline constexpr const char* kAddingLabel = "Adding...";

// "{contact} is not in your contacts.\n\nAdd this user to contacts before sending?"
std::string add_contact_first_question(std::string_view contact);

class ChatSendModel {
public:
    ChatSendModel(std::string contact, std::string user, bool is_contact)
        : contact_(std::move(contact)), user_(std::move(user)), is_contact_(is_contact) {}

    enum class Step {
        Nothing,        // blank text: the box stays as it is
        AskAddContact,  // not a contact: ask; on Yes call hold_until_added and add the contact
        Send,           // stop typing, write message(), append, play "send.wav", empty the box
    };
    struct Plan {
        Step step = Step::Nothing;
        std::string text;  // the box's text without surrounding white space
    };
    Plan plan(std::string_view box_text) const;

    // The `msg` line for the server.
    Json message(const std::string& text, const std::string& time) const;

    // The user answered Yes: the text waits for the add-contact answer.
    void hold_until_added(std::string text) { pending_ = std::move(text); }

    // add_contact_success for this contact: from now on a contact; the held
    // text, once, to put into the box and send.
    std::optional<std::string> contact_added();
    // The first half of contact_added(): a contact now, the text still held.
    void mark_contact() { is_contact_ = true; }
    // add_contact_failed for this contact: the held text is dropped (it
    // stays in the message box, where the user typed it).
    void add_failed() { pending_.reset(); }

    bool is_contact() const { return is_contact_; }
    const std::optional<std::string>& pending() const { return pending_; }

private:
    std::string contact_;
    std::string user_;
    bool is_contact_;
    std::optional<std::string> pending_;
};

}  // namespace pellix
