// "Group Calls": the active calls of the server, Join / Leave / Refresh /
// Send Test Signal, and a time-stamped log of every call event, result and
// signal (at most the last 5,000 lines). Signalling only: no audio or video.
// Modeless; the main window keeps at most one and passes it the call
// messages while it is open. GUI thread only.
#pragma once

#include "protocol/json.h"
#include "ui/admin/admin_dialogs.h"
#include "ui/admin/admin_models.h"
#include "ui/calls/group_call_model.h"

#include <wx/dialog.h>

class wxChoice;
class wxListBox;
class wxTextCtrl;

namespace pellix {

class GroupCallDialog : public wxDialog {
public:
    GroupCallDialog(wxWindow* parent, SessionSender sock, const std::string& username, ToolServices services);

    void set_socket(SessionSender sock) { sock_ = std::move(sock); }
    void set_calls(const Json& message);
    void on_select_call();
    void on_refresh();
    void on_join();
    void on_leave();
    void on_ping();
    void handle_call_event(const Json& message);
    void handle_call_result(const Json& message);
    void handle_call_signal(const Json& message);
    void handle_signal_result(const Json& message);

    const GroupCallModel& model() const { return model_; }
    const BoundedLog& log() const { return log_; }
    wxTextCtrl* group_entry() const { return group_; }
    wxChoice* mode_choice() const { return mode_; }
    wxListBox* calls_list() const { return calls_; }
    wxListBox* events_list() const { return events_; }

private:
    void _append_log(const std::string& text);
    void send_list();
    void list_asked_by_server();
    void run(const CallAction& action, const char* failure);
    void close_window();

    SessionSender sock_;
    ToolServices services_;
    GroupCallModel model_;
    ListRefreshGate refresh_gate_;
    BoundedLog log_;
    wxTextCtrl* group_ = nullptr;
    wxChoice* mode_ = nullptr;
    wxListBox* calls_ = nullptr;
    wxListBox* events_ = nullptr;
};

}  // namespace pellix
