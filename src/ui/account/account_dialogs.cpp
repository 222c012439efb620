/*
 * Builds the account windows and turns their button presses into checks, server exchanges and
 * message boxes. The constructors lay out fields and bind handlers; a handler reads the fields as
 * UTF-8, asks the functions or the reset model of account_models for a verdict, shows any refusal,
 * and ends the dialog only on success. Creating an account and changing a password send nothing
 * here: the dialog ends with wxID_OK and its getters give the entries. The reset dialog runs its
 * own two exchanges and keeps its step in a PasswordResetModel.
 */
#include "ui/account/account_dialogs.h"

#include "config/values.h"
#include "platform/accessibility.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/wx.h>

namespace pellix {
namespace {

// A labelled box holding one text field; the box title is its label.
wxTextCtrl* boxed_field(wxWindow* parent, wxSizer* root, const wxString& title, const wxString& name,
                        long style = 0, const wxString& value = {}) {
    // The field is a child of the static box, not of `parent`, so that the box really contains it.
    // The sizers only arrange the two; the windows own them, and the returned pointer stays valid
    // as long as the dialog does.
    auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, title);
    auto* field = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, value, wxDefaultPosition, wxDefaultSize, style);
    set_accessible_name(field, name);
    link_box_label(box->GetStaticBox(), field);
    box->Add(field, 0, wxEXPAND | wxALL, 2);
    root->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    return field;
}

// Ends a dialog shown modally (one built but not shown keeps its code).
void end_dialog(wxDialog* dialog, int code) {
    // EndModal may only be called while the modal loop runs. Otherwise only the return code is
    // set, so a handler called on a dialog that was never shown still leaves a readable result.
    if (dialog->IsModal())
        dialog->EndModal(code);
    else
        dialog->SetReturnCode(code);
}

// OK and Cancel, centred. Where the stock Cancel's letter is taken, the
// Cancel button has no mnemonic (a stock id would bring the stock one back):
// Escape cancels.
wxSizer* ok_cancel(wxDialog* dialog, const wxString& ok_label, bool cancel_mnemonic) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(dialog, wxID_OK, ok_label);
    ok->SetDefault();
    wxButton* cancel = nullptr;
    if (cancel_mnemonic) {
        cancel = new wxButton(dialog, wxID_CANCEL);
    } else {
        // The button gets a generated id, so both things the stock id would bring are set by hand:
        // Escape is directed to this button, and its click ends the dialog with wxID_CANCEL
        // instead of the generated id.
        cancel = new wxButton(dialog, wxID_ANY, "Cancel");
        dialog->SetEscapeId(cancel->GetId());
        cancel->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { end_dialog(dialog, wxID_CANCEL); });
    }
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(cancel, 0);
    return row;
}

}  // namespace

void show_account_box(wxWindow* parent, const AccountBox& box) {
    long style = wxOK | (box.error ? wxICON_ERROR : wxICON_INFORMATION);
    // Replies can hold any bytes, while shown_text needs valid UTF-8, so the decoding comes first
    // and the cut at 600 characters second. The title is shown as it is, so it must be a fixed
    // text of the program.
    wxMessageBox(utf8(shown_text(decode_utf8_replace(box.text), 600)), utf8(box.title), style, parent);
}

CreateAccountDialog::CreateAccountDialog(wxWindow* parent, const std::optional<AccountInvite>& invite)
    : wxDialog(parent, wxID_ANY, "Create New Account", wxDefaultPosition, wxSize(300, 330)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    // An invite without a token gets no line, and invite_line_ then stays null, which is what
    // shows_invite_line tests. The name and e-mail below are still prefilled from such an invite.
    if (invite && !invite->invite_token.empty()) {
        invite_line_ = new wxStaticText(this, wxID_ANY, kInviteDetectedText);
        invite_line_->Wrap(270);
        root->Add(invite_line_, 0, wxEXPAND | wxALL, 6);
    }
    std::string user = invite ? invite->invite_user : "";
    std::string mail = invite ? invite->invite_email : "";
    username_ = boxed_field(this, root, "&Username", "Username", 0, utf8(user));
    email_ = boxed_field(this, root, "&Email (Optional but recommended)", "Email (Optional but recommended)", 0,
                         utf8(mail));
    password_ = boxed_field(this, root, "&Password", "Password", wxTE_PASSWORD);
    // "&Create" holds the C.
    confirm_ = boxed_field(this, root, "C&onfirm Password", "Confirm Password", wxTE_PASSWORD);
    auto_login_ = new wxCheckBox(this, wxID_ANY, "&Log in automatically upon creation");
    auto_login_->SetValue(true);
    root->Add(auto_login_, 0, wxALL, 8);
    root->AddStretchSpacer();
    // The stock Cancel would claim the letter C, which "&Create" uses, so it is built without a
    // mnemonic. The field labels take U, E, P, O and L; a new label here needs a letter outside
    // these.
    root->Add(ok_cancel(this, "&Create", false), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "login");
    // The OK button exists only after ok_cancel has run, so this lookup must stay below it. The
    // handler does not skip the event, so wxDialog's own OK handling does not close the window
    // before the check has passed.
    FindWindow(wxID_OK)->Bind(wxEVT_BUTTON, &CreateAccountDialog::on_create, this);
    username_->SetFocus();
}

std::string CreateAccountDialog::username() const { return username_->GetValue().utf8_string(); }
std::string CreateAccountDialog::email() const { return email_->GetValue().utf8_string(); }
std::string CreateAccountDialog::password() const { return password_->GetValue().utf8_string(); }
bool CreateAccountDialog::log_in_automatically() const { return auto_login_->GetValue(); }

void CreateAccountDialog::on_create(wxCommandEvent&) {
    // A refusal leaves the dialog open with its fields unchanged, so the user can correct one
    // entry. The confirmation is read only here and has no getter, as it matters to nothing after
    // the check.
    if (auto refusal = check_new_account(username(), password(), confirm_->GetValue().utf8_string())) {
        wxMessageBox(utf8(*refusal), "Validation Error", wxOK | wxICON_ERROR, this);
        return;
    }
    end_dialog(this, wxID_OK);
}

VerificationDialog::VerificationDialog(wxWindow* parent, const std::string& username)
    : wxDialog(parent, wxID_ANY, "Account Verification", wxDefaultPosition, wxSize(300, 180)), username_(username) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(this, wxID_ANY, "Enter the code sent to your email:");
    root->Add(label, 0, wxALL, 8);
    code_ = new wxTextCtrl(this, wxID_ANY);
    set_accessible_name(code_, "Enter the code sent to your email");
    set_labelled_by(code_, label);
    root->Add(code_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    root->AddStretchSpacer();
    // "&Verify" leaves the letter C free, so the stock Cancel can keep its mnemonic. No handler is
    // bound to OK: wxDialog's own handling ends the dialog, and an empty code is not refused here.
    root->Add(ok_cancel(this, "&Verify", true), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "login");
    code_->SetFocus();
}

std::string VerificationDialog::code() const { return trim_text(code_->GetValue().utf8_string()); }

ForgotPasswordDialog::ForgotPasswordDialog(wxWindow* parent, AccountExchange exchange)
    : wxDialog(parent, wxID_ANY, "Reset Password", wxDefaultPosition, wxSize(350, 250)),
      exchange_(std::move(exchange)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    // Adds a label with its field to one step's sizer. The accessible name is the label without
    // its colon, so "New Password:" is announced as "New Password". The lambda captures by
    // reference and is used only inside this constructor.
    auto field = [&](wxSizer* step, const wxString& text, long style) {
        auto* label = new wxStaticText(this, wxID_ANY, text);
        auto* f = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, style);
        wxString name = text;
        name.Replace(":", "");
        set_accessible_name(f, name);
        set_labelled_by(f, label);
        step->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 8);
        step->Add(f, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
        return f;
    };
    step1_ = new wxBoxSizer(wxVERTICAL);
    // wxTE_PROCESS_ENTER is what makes the field send wxEVT_TEXT_ENTER; without it the binding
    // below would never fire and Enter would go to the default button instead.
    identifier_ = field(step1_, "Enter your registered Email or Username:", wxTE_PROCESS_ENTER);
    auto* request = new wxButton(this, wxID_ANY, "Request Reset Code");
    step1_->Add(request, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    step2_ = new wxBoxSizer(wxVERTICAL);
    code_ = field(step2_, "Enter Reset Code:", 0);
    new_password_ = field(step2_, "New Password:", wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    auto* change = new wxButton(this, wxID_ANY, "Change Password");
    step2_->Add(change, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    root->Add(step1_, 0, wxEXPAND);
    root->Add(step2_, 0, wxEXPAND);
    // Both steps are built at once and the second is hidden, so its fields exist from the start
    // and on_request_code only has to swap the two sizers.
    root->Show(step2_, false);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "login");
    request->SetDefault();
    request->Bind(wxEVT_BUTTON, &ForgotPasswordDialog::on_request_code, this);
    identifier_->Bind(wxEVT_TEXT_ENTER, &ForgotPasswordDialog::on_request_code, this);
    change->Bind(wxEVT_BUTTON, &ForgotPasswordDialog::on_change_password, this);
    new_password_->Bind(wxEVT_TEXT_ENTER, &ForgotPasswordDialog::on_change_password, this);
    SetEscapeId(wxID_CANCEL);
    identifier_->SetFocus();
}

void ForgotPasswordDialog::on_request_code(wxCommandEvent&) {
    // The button and Enter both lead here. Once a reset has been requested successfully, a further
    // event must not send a second request or replace the cached name.
    if (model_.step() != PasswordResetModel::Step::Identify) return;
    std::string identifier = trim_text(identifier_->GetValue().utf8_string());
    if (auto refusal = PasswordResetModel::check_identifier(identifier)) {
        show_account_box(this, *refusal);
        return;
    }
    // The exchange returns only when a reply or a failure is there, and the model then decides the
    // step. The box is shown in either case, before the window changes.
    AccountBox box = model_.on_reset_requested(identifier, exchange_(msg::request_reset(identifier)));
    show_account_box(this, box);
    // The step, not the box, tells success from failure: after a failure the model is still at
    // Identify, and the same window allows another try.
    if (model_.step() != PasswordResetModel::Step::NewPassword) return;
    GetSizer()->Show(step1_, false);
    GetSizer()->Show(step2_, true);
    Layout();
    fit_to_layout(this);
    // The button is not kept in a member, so it is found by its label, which must match the one
    // given in the constructor. The code field does not process Enter itself, so Enter there goes
    // to the default button, which until now was the request button of the first step.
    if (auto* change = dynamic_cast<wxButton*>(FindWindowByLabel("Change Password", this))) change->SetDefault();
    code_->SetFocus();
}

void ForgotPasswordDialog::on_change_password(wxCommandEvent&) {
    if (model_.step() != PasswordResetModel::Step::NewPassword) return;
    std::string code = trim_text(code_->GetValue().utf8_string());
    std::string new_password = new_password_->GetValue().utf8_string();
    // With either entry empty nothing is sent and no box appears. The code is trimmed first, so
    // one made of spaces counts as empty, while a password of spaces counts as filled.
    if (!PasswordResetModel::can_reset(code, new_password)) return;
    bool done = false;
    // The request names the user from the model's cache, not the identifier field: the user may
    // have typed an e-mail address there, and the cache holds the name taken from the reply to the
    // first request.
    AccountBox box = model_.on_password_reset(exchange_(msg::reset_password(model_.username_cache(), code, new_password)),
                                              &done);
    show_account_box(this, box);
    // A refused code or a lost connection leaves the dialog at the second step with its entries in
    // place, so the user can try again without requesting a new code.
    if (done) end_dialog(this, wxID_OK);
}

ChangePasswordDialog::ChangePasswordDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Change Password", wxDefaultPosition, wxSize(300, 220)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    // "&Change" holds the C.
    current_ = boxed_field(this, root, "C&urrent Password", "Current Password", wxTE_PASSWORD);
    new_ = boxed_field(this, root, "&New Password", "New Password", wxTE_PASSWORD);
    confirm_ = boxed_field(this, root, "Con&firm New Password", "Confirm New Password", wxTE_PASSWORD);
    root->AddStretchSpacer();
    // As in the create dialog, Cancel goes without a mnemonic because "&Change" has the C. The
    // labels above use U, N and F.
    root->Add(ok_cancel(this, "&Change", false), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "main");
    // Must follow ok_cancel, which creates the button. Taking over its click keeps the dialog open
    // until on_change accepts the entries.
    FindWindow(wxID_OK)->Bind(wxEVT_BUTTON, &ChangePasswordDialog::on_change, this);
    current_->SetFocus();
}

std::string ChangePasswordDialog::current_password() const { return current_->GetValue().utf8_string(); }
std::string ChangePasswordDialog::new_password() const { return new_->GetValue().utf8_string(); }

void ChangePasswordDialog::on_change(wxCommandEvent&) {
    // Only the entries are compared here; whether the current password is right is for the server
    // to say, after the dialog has ended.
    if (auto refusal = check_password_change(current_password(), new_password(), confirm_->GetValue().utf8_string())) {
        wxMessageBox(utf8(*refusal), "Error", wxOK | wxICON_ERROR, this);
        return;
    }
    end_dialog(this, wxID_OK);
}

}  // namespace pellix
