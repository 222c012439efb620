// The administration windows: the server command console ("Server Side
// Commands"), the bot rules manager and the group policy manager. Each is a
// modeless child of the main window that writes on the session connection
// the main window hands it (again after a reconnection, set_socket) and
// shows the replies the main window passes on. Texts from the server are
// shown as plain text, bounded. GUI thread only.
#pragma once

#include "config/user_settings.h"
#include "protocol/json.h"
#include "ui/admin/admin_models.h"
#include "ui/main/server_notices.h"

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxComboBox;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

namespace pellix {

class ScrolledLabel;

// Writes one line on the session connection; false when it could not be written.
using SessionSender = std::function<bool(const Json&)>;

// What a tool window asks of the main window. Every member may be empty.
struct ToolServices {
    std::function<void(const std::string& text)> speak;
    // A box raised by a server reply: it waits its turn with the main
    // window's other boxes (one at a time).
    std::function<void(ServerNotice notice)> notice;
    // The window is closing and going away: the main window forgets it.
    std::function<void()> closed;
    // Console buttons: the main window's managers.
    std::function<void()> open_bot_rules;
    std::function<void()> open_group_policy;
};

class AdminDialog : public wxDialog {
public:
    AdminDialog(wxWindow* parent, SessionSender sock, UserSettings& settings, ToolServices services);

    void set_socket(SessionSender sock) { sock_ = std::move(sock); }
    // Sends the command in the entry (Enter or "Send Command").
    void on_send();
    // One "{time} | {text}" line, selected; read aloud when that is on (also
    // while the console is hidden).
    void append_response(const std::string& text);

    wxListBox* history() const { return hist_; }
    wxTextCtrl* input() const { return input_ctrl_; }
    const BoundedLog& log() const { return log_; }

private:
    void on_key(wxKeyEvent& event);

    SessionSender sock_;
    UserSettings& settings_;
    ToolServices services_;
    BoundedLog log_;
    wxListBox* hist_ = nullptr;
    wxTextCtrl* input_ctrl_ = nullptr;
};

class BotRulesDialog : public wxDialog {
public:
    // Loads the rules of the first name at once.
    BotRulesDialog(wxWindow* parent, SessionSender sock, const std::vector<std::string>& bot_names,
                   ToolServices services);

    void set_socket(SessionSender sock) { sock_ = std::move(sock); }
    void on_load();
    void on_save();
    void on_reset();
    void handle_rules_payload(const Json& message);
    void handle_update_payload(const Json& message);

    const std::string& current_bot() const { return current_bot_; }
    wxComboBox* bot_list() const { return names_; }
    wxTextCtrl* rules_text() const { return rules_; }
    wxStaticText* info_line() const;
    wxButton* save_button() const { return save_; }
    wxButton* reset_button() const { return reset_; }

private:
    std::string _selected_bot();
    void set_info(const std::string& text);
    void refuse(const std::string& reason);
    // `after_reply`: asked for by a server line, not by the user.
    void load(bool after_reply);
    void write_failed(const std::string& what, bool after_reply);
    void close_window();

    SessionSender sock_;
    ToolServices services_;
    std::string current_bot_;
    wxComboBox* names_ = nullptr;
    wxButton* load_ = nullptr;
    wxButton* save_ = nullptr;
    wxButton* reset_ = nullptr;
    ScrolledLabel* info_ = nullptr;
    wxTextCtrl* rules_ = nullptr;
};

class GroupPolicyDialog : public wxDialog {
public:
    // Loads the global policy at once.
    GroupPolicyDialog(wxWindow* parent, SessionSender sock, ToolServices services);

    void set_socket(SessionSender sock) { sock_ = std::move(sock); }
    void on_load();
    void on_save();
    void on_reset();
    void handle_policy_payload(const Json& message);
    void handle_update_payload(const Json& message);

    wxTextCtrl* group_entry() const { return group_; }
    wxListBox* schema_list() const { return schema_; }
    wxTextCtrl* policy_text() const { return policy_; }
    wxStaticText* info_line() const;
    wxButton* save_button() const { return save_; }
    wxButton* reset_button() const { return reset_; }

private:
    void set_info(const std::string& text);
    void refuse(const std::string& reason);
    // `after_reply`: asked for by a server line, not by the user.
    void load(bool after_reply);
    void close_window();

    SessionSender sock_;
    ToolServices services_;
    wxTextCtrl* group_ = nullptr;
    wxButton* load_ = nullptr;
    wxButton* save_ = nullptr;
    wxButton* reset_ = nullptr;
    ScrolledLabel* info_ = nullptr;
    wxListBox* schema_ = nullptr;
    wxTextCtrl* policy_ = nullptr;
};

}  // namespace pellix
