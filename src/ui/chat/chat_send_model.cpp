/*
 * Sorts typed text into nothing, ask or send in plan(), and contact_added() later releases text
 * that waited in pending_ for the contact to be added.
 */
#include "ui/chat/chat_send_model.h"

#include "config/values.h"
#include "protocol/messages.h"

namespace pellix {

std::string add_contact_first_question(std::string_view contact) {
    return std::string(contact) + " is not in your contacts.\n\nAdd this user to contacts before sending?";
}

ChatSendModel::Plan ChatSendModel::plan(std::string_view box_text) const {
    Plan plan;
    plan.text = trim_text(box_text);
    if (plan.text.empty()) return plan;
    plan.step = is_contact_ ? Step::Send : Step::AskAddContact;
    return plan;
}

Json ChatSendModel::message(const std::string& text, const std::string& time) const {
    return msg::chat(contact_, user_, text, time);
}

std::optional<std::string> ChatSendModel::contact_added() {
    is_contact_ = true;
    std::optional<std::string> held;
    // Swapping with an empty optional clears pending_ in the same step, so a second call returns
    // nullopt.
    held.swap(pending_);
    return held;
}

}  // namespace pellix
