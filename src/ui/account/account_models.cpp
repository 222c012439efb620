/*
 * Decides what the account windows say and do next, without touching a window or sending anything.
 * Checks return a refusal or nothing; reply functions test first whether the exchange worked, then
 * whether the server agreed, and turn the result into a box and, where needed, a step. Server
 * reasons go into the boxes unaltered, so whoever shows a box must bound and clean the text, as
 * show_account_box does. Only PasswordResetModel keeps state: its cached name is filled when a
 * reset request succeeds, and the second request depends on it.
 */
#include "ui/account/account_models.h"

#include "config/values.h"
#include "protocol/message_readers.h"
#include "protocol/messages.h"

namespace pellix {
namespace {

// Gives an empty string for a reply that is no object, a missing key or a value of another type,
// so callers need to test only for emptiness. The type is checked before the read because
// converting a number or null to a string would throw.
std::string text_member(const Json& reply, const char* key) {
    if (!reply.is_object()) return {};
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

AccountBox connection_error_box(const ExchangeResult& exchange) {
    return {"A connection error occurred: " + exchange.error, "Connection Error", true};
}

}  // namespace

std::optional<AccountInvite> account_invite(const std::optional<InviteContext>& context,
                                            const std::optional<Json>& validation) {
    // Without a token there is no invite at all, even if a validation is at hand.
    if (!context || context->invite_token.empty()) return std::nullopt;
    AccountInvite invite{context->invite_token, context->invite_user, context->invite_email};
    // The status is compared as a Json value, so a number or a missing status is simply unequal to
    // "ok" and the link's values stay.
    if (validation && validation->is_object() && validation->value("status", Json()) == "ok") {
        std::string user = trim_text(text_member(*validation, "invite_user"));
        std::string email = trim_text(text_member(*validation, "invite_email"));
        // Each value is replaced on its own. With "ann" in the link and "ann2" but no e-mail in
        // the reply, the result has "ann2" and the link's e-mail; a value of spaces trims to
        // nothing and replaces nothing.
        if (!user.empty()) invite.invite_user = user;
        if (!email.empty()) invite.invite_email = email;
    }
    return invite;
}

std::optional<std::string> check_new_account(const std::string& username, const std::string& password,
                                             const std::string& confirm) {
    // Only the test trims the name: "  " is refused, while " ann " passes and keeps its spaces. A
    // password is never trimmed, so one made of spaces passes.
    if (trim_text(username).empty() || password.empty()) return "Username and password cannot be blank.";
    if (password != confirm) return "Passwords do not match.";
    return std::nullopt;
}

Json create_account_request(const std::string& username, const std::string& password, const std::string& email,
                            const std::optional<AccountInvite>& invite) {
    std::optional<std::string> token;
    // An empty token leaves the optional unset, so the request builder can tell "no invite" from a
    // token.
    if (invite && !invite->invite_token.empty()) token = invite->invite_token;
    return msg::create_account(username, password, email, token);
}

AccountStep create_account_step(const ExchangeResult& exchange) {
    if (!exchange.ok) return {AccountStepKind::ConnectionError, connection_error_box(exchange)};
    std::string reason;
    switch (read_create_account_reply(exchange.reply, &reason)) {
        case CreateAccountOutcome::Created:
            return {AccountStepKind::Created, {"Account created successfully!", "Success", false}};
        case CreateAccountOutcome::VerifyPending:
            return {AccountStepKind::VerifyPending,
                    {"A verification code has been sent to your email.", "Verification Required", false}};
        // Failed leaves the switch for the return below, the only one that uses `reason`.
        case CreateAccountOutcome::Failed: break;
    }
    return {AccountStepKind::Failed, {"Failed to create account: " + reason, "Creation Failed", true}};
}

AccountStep verify_account_step(const ExchangeResult& exchange) {
    if (!exchange.ok) return {AccountStepKind::ConnectionError, connection_error_box(exchange)};
    StatusReply r = read_status_reply(exchange.reply, "Unknown error");
    // Created serves here for a verified account, so a caller can treat both ways of finishing
    // alike. VerifyPending is never returned from this function.
    if (r.ok) return {AccountStepKind::Created, {"Account verified!", "Success", false}};
    return {AccountStepKind::Failed, {"Verification failed: " + r.reason, "Error", true}};
}

std::optional<AccountBox> PasswordResetModel::check_identifier(const std::string& trimmed_identifier) {
    if (trimmed_identifier.empty()) return AccountBox{"Please enter email or username.", "Error", true};
    return std::nullopt;
}

AccountBox PasswordResetModel::on_reset_requested(const std::string& trimmed_identifier,
                                                  const ExchangeResult& exchange) {
    // Either failure returns before the members change, so the model stays at Identify and can
    // take another request.
    if (!exchange.ok) return {exchange.error, "Connection Error", true};
    ResetRequestReply r = read_request_reset_reply(exchange.reply, trimmed_identifier);
    if (!r.ok) return {r.reason, "Failed", true};
    // The name and the step change together: at NewPassword the cache holds the user of the
    // accepted request, which reset_password is sent with.
    username_cache_ = r.user;
    step_ = Step::NewPassword;
    return {"If that account exists, a code has been sent.", "Code Sent", false};
}

bool PasswordResetModel::can_reset(const std::string& trimmed_code, const std::string& new_password) {
    return !trimmed_code.empty() && !new_password.empty();
}

AccountBox PasswordResetModel::on_password_reset(const ExchangeResult& exchange, bool* done) {
    // Cleared first, so that both failure returns leave it false whatever the caller passed in. A
    // null `done` is allowed. The step does not change, so a failed reset can be repeated.
    if (done) *done = false;
    if (!exchange.ok) return {exchange.error, "Connection Error", true};
    StatusReply r = read_status_reply(exchange.reply, "Error");
    if (!r.ok) return {r.reason, "Failed", true};
    if (done) *done = true;
    return {"Password changed successfully!", "Success", false};
}

std::optional<std::string> check_password_change(const std::string& current, const std::string& new_password,
                                                 const std::string& confirm) {
    // The first failing check decides the text: with an empty current password and two differing
    // new ones, only the missing current password is reported.
    if (current.empty()) return "Please enter your current password.";
    if (new_password.empty()) return "Please enter a new password.";
    if (new_password != confirm) return "New passwords do not match.";
    return std::nullopt;
}

AccountBox change_password_outcome(const Json& message) {
    // This takes a message rather than an ExchangeResult, so there is no connection failure to
    // report here, only acceptance or a reason.
    StatusReply r = read_ok_reply(message, "Unknown error.");
    if (r.ok) return {"Password changed successfully.", "Success", false};
    return {"Could not change password: " + r.reason, "Error", true};
}

}  // namespace pellix
