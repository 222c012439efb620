/*
 * Lays out a small form that takes an address or phone number and a link option. The constructor
 * builds the controls, their layout and the first focus; the caller shows the dialog, then reads
 * the answers through the getters. These read the controls directly, so they must be called while
 * the dialog still exists. Sending the invitation is left to the caller.
 */
#include "ui/main/invite_user_dialog.h"

#include "config/values.h"
#include "platform/accessibility.h"
#include "ui/help/help_window.h"
#include "ui/shown_text.h"
#include "ui/window_layout.h"

#include <wx/wx.h>

namespace pellix {

InviteUserDialog::InviteUserDialog(wxWindow* parent, const std::string& username)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(460, 260)) {
    // The name comes from the server's reply: bounded, and shown as text,
    // never as a mnemonic.
    const wxString name = wxString::FromUTF8(shown_inline(username, kShownNameChars));
    SetTitle("Invite " + name);
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, wxString());
    heading->SetLabelText("Invite '" + name + "' to this server");
    root->Add(heading, 0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Email or phone:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    target_ = new wxTextCtrl(this, wxID_ANY);
    set_accessible_name(target_, "Email or phone");
    row->Add(target_, 1, wxEXPAND);
    root->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    include_link_ = new wxCheckBox(this, wxID_ANY, "Include setup link in invite message");
    include_link_->SetValue(true);
    root->Add(include_link_, 0, wxALL, 8);
    root->Add(new wxStaticText(this, wxID_ANY,
                               "Enter an email address or phone number. The app sends the invite automatically."),
              0, wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxStdDialogButtonSizer;
    auto* send = new wxButton(this, wxID_OK, "Send Invite");
    send->SetDefault();
    buttons->AddButton(send);
    buttons->AddButton(new wxButton(this, wxID_CANCEL));
    // Realize puts the two buttons into the platform's usual order by their ids; without it the
    // sizer would not lay them out.
    buttons->Realize();
    root->AddStretchSpacer();
    root->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizer(root);
    fit_to_layout(this);
    bind_help_key(this, "main");
    target_->SetFocus();
}

std::string InviteUserDialog::target() const { return trim_text(target_->GetValue().utf8_string()); }

// Decided from the trimmed text at each call: "ann@host" gives email, and "555 0100" gives sms, as
// does an empty field.
std::string InviteUserDialog::method() const { return target().find('@') != std::string::npos ? "email" : "sms"; }

bool InviteUserDialog::include_link() const { return include_link_->GetValue(); }

}  // namespace pellix
