// The main window of a session. For now a compact one: the contact list, the
// conversation lines that arrive, and a line to write to the selected
// contact. GUI thread only.
#pragma once

#include "app/session_reader.h"
#include "ui/main/contact_list_model.h"

#include <wx/frame.h>

#include <functional>
#include <string>

class wxListBox;
class wxTextCtrl;

namespace pellix {

class MainFrame : public wxFrame {
public:
    // `send` writes one message on the session connection.
    MainFrame(const std::string& username, const std::string& server_label,
              std::function<bool(const Json&)> send);

    // "Pellix Messenger – {user} – connected to {server}", with
    // " (reconnecting...)" while the connection is lost.
    void refresh_connection_title(bool connected);
    static wxString connection_title(const std::string& user, const std::string& server, bool connected);

    // A message from the session reader for this window.
    void on_session_message(const SessionMessage& message);

    const std::string& current_status() const { return status_; }
    void set_current_status(const std::string& status) { status_ = status; }

    // Set by the application when a close must really close (exit, return to
    // sign-in) rather than ask.
    bool exiting = false;

    const ContactListModel& contacts() const { return contacts_; }

private:
    // Shows what changed in the model: the rows in one call, the selection.
    void refresh_contact_list();
    void append_line(const wxString& line);
    void on_send(wxCommandEvent&);

    std::string username_;
    std::string server_label_;
    std::string status_ = "online";
    std::function<bool(const Json&)> send_;
    ContactListModel contacts_;
    wxListBox* contact_list_ = nullptr;
    wxTextCtrl* history_ = nullptr;
    wxTextCtrl* input_ = nullptr;
};

}  // namespace pellix
