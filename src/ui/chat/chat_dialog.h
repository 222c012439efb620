// A conversation with one contact: the lines so far and a line to write.
// A first, simple form of the chat window. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

class wxListBox;
class wxTextCtrl;

namespace pellix {

class ChatDialog : public wxDialog {
public:
    // `send` writes one message on the session connection.
    ChatDialog(wxWindow* parent, const std::string& user, const std::string& contact,
               std::function<bool(const std::string& text)> send);

    const std::string& contact() const { return contact_; }
    void append(const std::string& sender, const std::string& text);
    void append_error(const std::string& text);
    void on_send(wxCommandEvent&);

private:
    std::string user_;
    std::string contact_;
    std::function<bool(const std::string&)> send_;
    wxListBox* history_ = nullptr;
    wxTextCtrl* input_ = nullptr;
};

}  // namespace pellix
