// The account windows: creating an account, the verification code, the
// password reset and the password change. Thin: the checks and outcomes are
// in account_models.h. GUI thread only.
#pragma once

#include "protocol/one_shot.h"
#include "ui/account/account_models.h"

#include <wx/dialog.h>

#include <functional>
#include <optional>
#include <string>

class wxButton;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

namespace pellix {

// One one-shot exchange with the chosen server (runs while the event loop
// goes on; see busy_wait.h).
using AccountExchange = std::function<ExchangeResult(const Json& request)>;

// Shows a box of an account window over `parent`; texts from the server are
// bounded and made visible.
void show_account_box(wxWindow* parent, const AccountBox& box);

class CreateAccountDialog : public wxDialog {
public:
    CreateAccountDialog(wxWindow* parent, const std::optional<AccountInvite>& invite);

    // As typed: the name is not trimmed.
    std::string username() const;
    std::string email() const;
    std::string password() const;
    bool log_in_automatically() const;
    bool shows_invite_line() const { return invite_line_ != nullptr; }

    void on_create(wxCommandEvent&);

private:
    wxStaticText* invite_line_ = nullptr;
    wxTextCtrl* username_ = nullptr;
    wxTextCtrl* email_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxTextCtrl* confirm_ = nullptr;
    wxCheckBox* auto_login_ = nullptr;
};

class VerificationDialog : public wxDialog {
public:
    VerificationDialog(wxWindow* parent, const std::string& username);
    const std::string& username() const { return username_; }
    // Trimmed.
    std::string code() const;
    wxTextCtrl* code_field() const { return code_; }

private:
    std::string username_;
    wxTextCtrl* code_ = nullptr;
};

class ForgotPasswordDialog : public wxDialog {
public:
    ForgotPasswordDialog(wxWindow* parent, AccountExchange exchange);

    const PasswordResetModel& model() const { return model_; }
    void on_request_code(wxCommandEvent&);
    void on_change_password(wxCommandEvent&);

    wxTextCtrl* identifier_field() const { return identifier_; }
    wxTextCtrl* code_field() const { return code_; }
    wxTextCtrl* new_password_field() const { return new_password_; }

private:
    AccountExchange exchange_;
    PasswordResetModel model_;
    wxTextCtrl* identifier_ = nullptr;
    wxTextCtrl* code_ = nullptr;
    wxTextCtrl* new_password_ = nullptr;
    wxSizer* step1_ = nullptr;
    wxSizer* step2_ = nullptr;
};

class ChangePasswordDialog : public wxDialog {
public:
    explicit ChangePasswordDialog(wxWindow* parent);
    // As typed.
    std::string current_password() const;
    std::string new_password() const;
    void on_change(wxCommandEvent&);

private:
    wxTextCtrl* current_ = nullptr;
    wxTextCtrl* new_ = nullptr;
    wxTextCtrl* confirm_ = nullptr;
};

}  // namespace pellix
