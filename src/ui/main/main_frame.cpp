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
    input_->Bind(wxEVT_TEXT_ENTER, &MainFrame::on_send, this);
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

void MainFrame::redraw_contacts() {
    wxString selected = contact_list_->GetStringSelection();
    contact_list_->Clear();
    for (const auto& [name, c] : contacts_) {
        std::string state = c.online ? (c.status_text.empty() ? "online" : c.status_text) : "offline";
        contact_list_->Append(utf8(name + " (" + state + ")"));
    }
    if (!selected.empty()) contact_list_->SetStringSelection(selected);
    if (contact_list_->GetSelection() == wxNOT_FOUND && !contacts_.empty()) contact_list_->SetSelection(0);
}

void MainFrame::append_line(const wxString& line) { history_->AppendText(line + "\n"); }

void MainFrame::on_session_message(const SessionMessage& m) {
    const Json& msg = m.message;
    if (m.action == "contact_list") {
        contacts_.clear();
        if (msg["contacts"].is_array()) {
            for (const auto& c : msg["contacts"]) {
                if (!c.is_object() || !c.contains("user")) continue;
                Contact contact;
                contact.online = c.value("online", false);
                contact.status_text = text_of(c, "status_text", "online");
                contacts_[text_of(c, "user")] = contact;
            }
        }
        redraw_contacts();
    } else if (m.action == "contact_status") {
        Contact& c = contacts_[text_of(msg, "user")];
        c.online = msg.value("online", false);
        c.status_text = text_of(msg, "status_text", "online");
        redraw_contacts();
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
    int index = contact_list_->GetSelection();
    if (text.empty() || index == wxNOT_FOUND) return;
    auto it = contacts_.begin();
    std::advance(it, index);
    const std::string& to = it->first;
    if (send_ && send_(msg::chat(to, username_, text.utf8_string(), msg::message_time_now()))) {
        append_line(utf8(username_ + " to " + to + ": ") + text);
        input_->Clear();
    } else {
        append_line("The message could not be sent: the connection is lost.");
    }
}

}  // namespace pellix
