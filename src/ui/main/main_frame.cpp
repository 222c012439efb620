#include "ui/main/main_frame.h"

#include "platform/accessibility.h"
#include "protocol/messages.h"

#include <wx/wx.h>

namespace pellix {
namespace {

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

std::string text_of(const Json& m, const char* key, const char* fallback = "") {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

}  // namespace

MainFrame::MainFrame(const std::string& username, const std::string& server_label,
                     std::function<bool(const Json&)> send)
    : wxFrame(nullptr, wxID_ANY, connection_title(username, server_label, true), wxDefaultPosition,
              wxSize(420, 560)),
      username_(username),
      server_label_(server_label),
      send_(std::move(send)) {
    auto* panel = new wxPanel(this);
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(new wxStaticText(panel, wxID_ANY, "&Contacts:"), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    contact_list_ = new wxListBox(panel, wxID_ANY);
    set_accessible_name(contact_list_, "Contacts");
    root->Add(contact_list_, 1, wxEXPAND | wxALL, 8);
    root->Add(new wxStaticText(panel, wxID_ANY, "Con&versation:"), 0, wxLEFT | wxRIGHT, 8);
    history_ = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    set_accessible_name(history_, "Conversation");
    root->Add(history_, 1, wxEXPAND | wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(panel, wxID_ANY, "&Message:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    input_ = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    set_accessible_name(input_, "Message");
    row->Add(input_, 1, wxEXPAND | wxRIGHT, 6);
    auto* send_button = new wxButton(panel, wxID_ANY, "&Send");
    row->Add(send_button, 0);
    root->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    panel->SetSizer(root);

    send_button->Bind(wxEVT_BUTTON, &MainFrame::on_send, this);
    contact_list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { contacts_.select(e.GetSelection()); });
    input_->Bind(wxEVT_TEXT_ENTER, &MainFrame::on_send, this);
    refresh_contact_list();
    contact_list_->SetFocus();
}

wxString MainFrame::connection_title(const std::string& user, const std::string& server, bool connected) {
    wxString title = wxString::FromUTF8("Pellix Messenger \xE2\x80\x93 ") + utf8(user) +
                     wxString::FromUTF8(" \xE2\x80\x93 connected to ") + utf8(server);
    if (!connected) title += " (reconnecting...)";
    return title;
}

void MainFrame::refresh_connection_title(bool connected) {
    SetTitle(connection_title(username_, server_label_, connected));
}

void MainFrame::refresh_contact_list() {
    ContactListChange change = contacts_.take_change();
    const ContactListView& view = contacts_.view();
    if (change.rows_changed) {
        wxArrayString rows;
        rows.reserve(view.rows.size());
        for (const auto& row : view.rows) rows.Add(utf8(row));
        contact_list_->Set(rows);
    }
    if (change.any() && view.selection != contact_list_->GetSelection()) {
        if (view.selection >= 0)
            contact_list_->SetSelection(view.selection);
        else
            contact_list_->SetSelection(wxNOT_FOUND);
    }
}

void MainFrame::append_line(const wxString& line) { history_->AppendText(line + "\n"); }

void MainFrame::on_session_message(const SessionMessage& m) {
    const Json& msg = m.message;
    if (m.action == "contact_list") {
        contacts_.load_contacts(msg["contacts"]);
        refresh_contact_list();
    } else if (m.action == "contact_status") {
        std::optional<std::string> status;
        if (msg.contains("status_text") && !msg["status_text"].is_null()) status = text_of(msg, "status_text");
        contacts_.update_contact_status(text_of(msg, "user"), msg.value("online", false), status);
        refresh_contact_list();
    } else if (m.action == "admin_status_change") {
        contacts_.on_admin_status_change(text_of(msg, "user"), msg.value("is_admin", false));
        refresh_contact_list();
    } else if (m.action == "msg") {
        append_line(utf8(text_of(msg, "from") + ": " + text_of(msg, "msg")));
    } else if (m.action == "msg_failed") {
        append_line(utf8("Message to " + text_of(msg, "to") + " failed: " + text_of(msg, "reason")));
    } else if (m.action == "server_alert") {
        append_line(utf8("Server alert: " + text_of(msg, "message")));
    }
}

void MainFrame::on_send(wxCommandEvent&) {
    wxString text = input_->GetValue().Strip(wxString::both);
    auto selected = contacts_._selected_contact_name();
    if (text.empty() || !selected) return;
    const std::string& to = *selected;
    if (send_ && send_(msg::chat(to, username_, text.utf8_string(), msg::message_time_now()))) {
        append_line(utf8(username_ + " to " + to + ": ") + text);
        input_->Clear();
    } else {
        append_line("The message could not be sent: the connection is lost.");
    }
}

}  // namespace pellix
