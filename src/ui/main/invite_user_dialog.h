// Asks for the e-mail address or phone number an invitation goes to.
// GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxCheckBox;
class wxTextCtrl;

namespace pellix {

class InviteUserDialog : public wxDialog {
public:
    InviteUserDialog(wxWindow* parent, const std::string& username);

    // The typed target without surrounding white space.
    std::string target() const;
    // "email" when the target holds "@", else "sms".
    std::string method() const;
    bool include_link() const;

    wxTextCtrl* target_field() const { return target_; }

private:
    wxTextCtrl* target_ = nullptr;
    wxCheckBox* include_link_ = nullptr;
};

}  // namespace pellix
