/*
 * Runs the group calls window, where the user joins, leaves, refreshes or signals a call and reads
 * what the server reports. Button presses pass the entered group to the model, and the action it
 * returns is carried out in one place as a message box, a log line or a message on the connection.
 * Server messages come the other way: each is read, turned into a report line and logged, and some
 * reports also ask for a new call list. Requests caused by the server go through a refresh gate,
 * which is also told of the user's own refreshes and of each list shown. The two list boxes mirror
 * the model's rows and the bounded log, so they have to change together.
 */
#include "ui/calls/group_call_dialog.h"

#include "platform/accessibility.h"
#include "protocol/message_readers.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/chat/timestamps.h"
#include "ui/help/help_window.h"
#include "ui/shown_text.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/wx.h>

namespace pellix {
GroupCallDialog::GroupCallDialog(wxWindow* parent, SessionSender sock, const std::string& username,
                                 ToolServices services)
    : wxDialog(parent, wxID_ANY, "Group Calls", wxDefaultPosition, wxSize(720, 500),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sock_(std::move(sock)),
      services_(std::move(services)),
      model_(username) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* group_label = new wxStaticText(this, wxID_ANY, "&Group:");
    group_ = new wxTextCtrl(this, wxID_ANY);
    set_labelled_by(group_, group_label);
    auto* mode_label = new wxStaticText(this, wxID_ANY, "&Mode:");
    const wxString modes[] = {"voice", "video"};
    mode_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, modes);
    // Starts on "voice", the same mode on_join falls back to when nothing is selected.
    mode_->SetSelection(0);
    set_labelled_by(mode_, mode_label);
    top->Add(group_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    top->Add(group_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    top->Add(mode_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    top->Add(mode_, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(top, 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxGridSizer(1, 4, 0, 5);
    auto* join = new wxButton(this, wxID_ANY, "&Join");
    auto* leave = new wxButton(this, wxID_ANY, "&Leave");
    auto* refresh = new wxButton(this, wxID_ANY, "&Refresh");
    auto* ping = new wxButton(this, wxID_ANY, "Send &Test Signal");
    for (wxButton* b : {join, leave, refresh, ping}) buttons->Add(b, 1, wxEXPAND);
    root->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* calls_label = new wxStaticText(this, wxID_ANY, "Active Group &Calls");
    calls_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    set_accessible_name(calls_, "Active Group Calls");
    root->Add(calls_label, 0, wxLEFT | wxRIGHT, 5);
    root->Add(calls_, 0, wxEXPAND | wxALL, 5);
    auto* events_label = new wxStaticText(this, wxID_ANY, "Call E&vents");
    events_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    set_accessible_name(events_, "Call Events");
    root->Add(events_label, 0, wxLEFT | wxRIGHT, 5);
    root->Add(events_, 1, wxEXPAND | wxALL, 5);
    SetSizer(root);
    SetSize(wxSize(720, 500));
    fit_to_layout(this);
    bind_help_key(this, "general");

    // Fills the list from an empty message, so the model supplies the rows for having no calls.
    // Both list boxes must exist by now, since set_calls writes to calls_ and a failed request
    // logs to events_.
    set_calls(Json::object());
    join->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_join(); });
    leave->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_leave(); });
    refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_refresh(); });
    ping->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_ping(); });
    calls_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { on_select_call(); });
    // The event is not skipped, so the dialog's default close handling does not run and
    // close_window alone ends the window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close_window(); });
    // The hook sees a key before the focused control does, so Escape and the Alt letters work from
    // any field, including inside the text entry.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        int code = e.GetKeyCode();
        if (code == WXK_ESCAPE) {
            close_window();
            return;
        }
        // Alt must be the sole modifier, so Ctrl+Alt combinations, which some keyboards use to
        // type characters, pass through.
        if (e.GetModifiers() == wxMOD_ALT) {
            // The labels' letters reach the controls they label.
            wxWindow* target = code == 'G'   ? static_cast<wxWindow*>(group_)
                               : code == 'M' ? static_cast<wxWindow*>(mode_)
                               : code == 'C' ? static_cast<wxWindow*>(calls_)
                               : code == 'V' ? static_cast<wxWindow*>(events_)
                                             : nullptr;
            if (target) {
                target->SetFocus();
                return;
            }
        }
        // Keys not handled above must go on, or typing, Tab and the buttons' own Alt letters would
        // stop working.
        e.Skip();
    });
}

void GroupCallDialog::_append_log(const std::string& text) {
    std::string line = "[" + format_timestamp(Json(msg::message_time_now())) + "] " + text;
    std::size_t dropped = log_.push(line);
    // Removes as many top rows as the log dropped, keeping row numbers and log lines aligned. The
    // new line is counted by the log but not yet in the list box, hence the check that rows
    // remain.
    for (std::size_t i = 0; i < dropped && events_->GetCount() > 0; ++i) events_->Delete(0);
    // The log holds the line as built; only the row on screen goes through shown_name.
    events_->Append(utf8(shown_name(line, kShownLineLimit)));
    events_->SetSelection(static_cast<int>(events_->GetCount()) - 1);
}

void GroupCallDialog::set_calls(const Json& message) {
    // The gate is told that a list has arrived, and when it returns true another request goes out
    // at once. The rows just received are still shown below.
    if (refresh_gate_.answered(ListRefreshGate::Clock::now())) send_list();
    model_.set_calls(read_call_list(message));
    wxArrayString rows;
    for (const std::string& row : model_.rows()) rows.Add(utf8(shown_name(row, kShownLineLimit)));
    // Replaces all rows in the model's order, because on_select_call hands the row number straight
    // back to the model.
    calls_->Set(rows);
}

void GroupCallDialog::on_select_call() {
    auto selection = model_.select(calls_->GetSelection());
    // With no selection from the model, the group and mode the user entered are left alone.
    if (!selection) return;
    // ChangeValue sets the text without raising a text event, unlike SetValue.
    group_->ChangeValue(utf8(selection->group));
    mode_->SetStringSelection(utf8(selection->mode));
}

void GroupCallDialog::send_list() {
    // The empty check comes first because calling an empty std::function throws. A missing sender
    // and a failed write end in the same log line.
    if (!sock_ || !sock_(msg::group_call_list())) _append_log("Refresh failed: the connection is lost.");
}

void GroupCallDialog::list_asked_by_server() {
    // Several server messages in a row may each ask for a list; a request is written only when the
    // gate agrees.
    if (refresh_gate_.ask(ListRefreshGate::Clock::now())) send_list();
}

void GroupCallDialog::on_refresh() {
    // A refresh by the user does not wait for the gate's consent, but it is recorded so the gate
    // can take it into account for later requests.
    refresh_gate_.sent(ListRefreshGate::Clock::now());
    send_list();
}

// Carries out what the model decided. `failure` is used just for Send, as the start of the log
// line when the write fails: "Join failed: the connection is lost."
void GroupCallDialog::run(const CallAction& action, const char* failure) {
    switch (action.kind) {
        case CallAction::Kind::Nothing: return;
        case CallAction::Kind::Box:
            wxMessageBox(utf8(action.text), "Group Calls", wxOK | wxICON_INFORMATION, this);
            return;
        case CallAction::Kind::Log: _append_log(action.text); return;
        case CallAction::Kind::Send:
            if (!sock_ || !sock_(action.message)) _append_log(std::string(failure) + ": the connection is lost.");
            return;
    }
}

void GroupCallDialog::on_join() {
    int chosen = mode_->GetSelection();
    // GetString needs a valid index, so the case of no selection is settled first.
    std::string mode = chosen == wxNOT_FOUND ? "voice" : mode_->GetString(chosen).utf8_string();
    run(model_.join(group_->GetValue().utf8_string(), mode), "Join failed");
}

void GroupCallDialog::on_leave() { run(model_.leave(group_->GetValue().utf8_string()), "Leave failed"); }

void GroupCallDialog::on_ping() { run(model_.ping(group_->GetValue().utf8_string()), "Signal failed"); }

void GroupCallDialog::handle_call_event(const Json& message) {
    CallReport report = report_call_event(read_call_event(message));
    // Logged before the list is asked for, so a line about a failed refresh follows the event that
    // caused it.
    _append_log(report.line);
    if (report.refresh) list_asked_by_server();
}

void GroupCallDialog::handle_call_result(const Json& message) {
    CallReport report = report_call_result(read_call_result(message));
    _append_log(report.line);
    if (report.refresh) list_asked_by_server();
}

void GroupCallDialog::handle_call_signal(const Json& message) {
    // A signal is logged and nothing more; unlike call events and results, it does not lead to a
    // list request.
    _append_log(report_call_signal(read_call_signal(message)).line);
}

void GroupCallDialog::handle_signal_result(const Json& message) {
    _append_log(report_signal_result(read_signal_result(message)).line);
}

void GroupCallDialog::close_window() {
    // The owner is told first, while the callback still exists. Emptying services_ then keeps a
    // second close from reporting again, and without sock_ nothing more is written on the
    // connection. Destroy comes last; wxWidgets delays deleting a top-level window, so the event
    // handler that called this can still return.
    if (services_.closed) services_.closed();
    services_ = {};
    sock_ = {};
    Destroy();
}

}  // namespace pellix
