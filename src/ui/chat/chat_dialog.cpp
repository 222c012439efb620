#include "ui/chat/chat_dialog.h"

#include "platform/accessibility.h"

#include <wx/wx.h>

namespace pellix {

ChatDialog::ChatDialog(wxWindow* parent, const std::string& user, const std::string& contact,
                       std::function<bool(const std::string&)> send)
    : wxDialog(parent, wxID_ANY, "Chat with " + wxString::FromUTF8(contact), wxDefaultPosition, wxSize(460, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      user_(user),
      contact_(contact),
      send_(std::move(send)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    history_ = new wxListBox(this, wxID_ANY);
    set_accessible_name(history_, "Conversation");
    root->Add(history_, 1, wxEXPAND | wxALL, 6);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    input_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    set_accessible_name(input_, "Message");
    auto* send_button = new wxButton(this, wxID_ANY, "&Send");
    row->Add(input_, 1, wxEXPAND | wxRIGHT, 6);
    row->Add(send_button, 0);
    root->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(root);
    send_button->Bind(wxEVT_BUTTON, &ChatDialog::on_send, this);
    input_->Bind(wxEVT_TEXT_ENTER, &ChatDialog::on_send, this);
    input_->SetFocus();
}

void ChatDialog::append(const std::string& sender, const std::string& text) {
    history_->Append(wxString::FromUTF8(sender + ": " + text));
    history_->SetSelection(static_cast<int>(history_->GetCount()) - 1);
}

void ChatDialog::append_error(const std::string& text) { append("System", text); }

void ChatDialog::on_send(wxCommandEvent&) {
    std::string text = input_->GetValue().Strip(wxString::both).utf8_string();
    if (text.empty()) return;
    if (send_ && send_(text)) {
        append(user_, text);
        input_->Clear();
    } else {
        append_error("The message could not be sent: the connection is lost.");
    }
}

}  // namespace pellix
