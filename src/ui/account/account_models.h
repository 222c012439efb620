// Account creation, verification, password reset and password change apart
// from their windows: the invite prefill, the checks made before anything is
// sent, and what each server reply leads to (the box to show and the next
// step).
#pragma once

#include "protocol/json.h"
#include "protocol/one_shot.h"
#include "ui/account/invite.h"

#include <optional>
#include <string>

namespace pellix {

// A box to show: its text, title and whether it reports an error.
struct AccountBox {
    std::string text, title;
    bool error = false;
};

// --- account creation ---------------------------------------------------

// What the create dialog is prefilled with. Present only when the program was
// started with an invite; a positive validation's user and e-mail replace the
// link's (the link's stay when the reply lacks them).
struct AccountInvite {
    std::string invite_token, invite_user, invite_email;
};
std::optional<AccountInvite> account_invite(const std::optional<InviteContext>& context,
                                            const std::optional<Json>& validation);

inline constexpr const char* kInviteDetectedText = "Invite link detected. Account fields are prefilled when provided.";

// The create dialog's check of its fields; the refusal text (title
// "Validation Error") or nothing.
std::optional<std::string> check_new_account(const std::string& username, const std::string& password,
                                             const std::string& confirm);

// The `create_account` request: `invite_token` only when the invite has one.
Json create_account_request(const std::string& username, const std::string& password, const std::string& email,
                            const std::optional<AccountInvite>& invite);

enum class AccountStepKind { Created, VerifyPending, Failed, ConnectionError };
struct AccountStep {
    AccountStepKind kind = AccountStepKind::Failed;
    AccountBox box;
};
// The reply to `create_account` (or the failure of its exchange).
AccountStep create_account_step(const ExchangeResult& exchange);

// The reply to `verify_account`: Created (verified), Failed (ask again) or
// ConnectionError (stop).
AccountStep verify_account_step(const ExchangeResult& exchange);

// --- password reset -----------------------------------------------------

// The two steps of the reset dialog.
class PasswordResetModel {
public:
    enum class Step { Identify, NewPassword };
    Step step() const { return step_; }
    const std::string& username_cache() const { return username_cache_; }

    // Before `request_reset` is sent: the refusal (title "Error") for an
    // empty identifier.
    static std::optional<AccountBox> check_identifier(const std::string& trimmed_identifier);
    // The reply to `request_reset`; moves to the second step on "ok".
    AccountBox on_reset_requested(const std::string& trimmed_identifier, const ExchangeResult& exchange);

    // Whether "Change Password" sends anything (both fields filled).
    static bool can_reset(const std::string& trimmed_code, const std::string& new_password);
    // The reply to `reset_password`; `done` is set on success.
    AccountBox on_password_reset(const ExchangeResult& exchange, bool* done);

private:
    Step step_ = Step::Identify;
    std::string username_cache_;
};

// --- password change ----------------------------------------------------

// The change dialog's checks, in order; the refusal text (title "Error").
std::optional<std::string> check_password_change(const std::string& current, const std::string& new_password,
                                                 const std::string& confirm);

// What a `change_password_result` shows.
AccountBox change_password_outcome(const Json& message);

}  // namespace pellix
