// The window of one conversation: the history list, the typing label, the
// message box and the Send / Send File / Place Call buttons. What the keys,
// the history and the send button do is decided by the chat models; this
// window shows their results and writes their lines.
//
// GUI thread only. Nothing here is called from a worker: the session reader
// reaches a chat window only through the main window, on the GUI thread.
#pragma once

#include "app/gui_post.h"
#include "config/user_settings.h"
#include "media/announcements.h"
#include "protocol/json.h"
#include "ui/chat/chat_history_model.h"
#include "ui/chat/chat_keys_model.h"
#include "ui/chat/chat_send_model.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <optional>
#include <string>

class wxButton;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

namespace pellix {

// Writes one line on the session connection; false when it could not be
// written. Replaced when the session reconnects.
using SessionSender = std::function<bool(const Json&)>;

// What a chat window asks of the main window and the application. Every
// member may be empty.
struct ChatServices {
    std::function<void(const std::string& sound)> play_sound;
    std::function<void(const std::string& title, const std::string& text, int seconds)> notify;
    std::function<void(const std::string& text)> speak;
    // The main window's announcer for typing notices and sent messages; when
    // empty, the window plays and speaks through the hooks above itself.
    std::function<void(const AnnouncedEvent& event)> announce;
    // The window was shown or activated: the contact's unread count goes.
    std::function<void(const std::string& contact)> clear_unread;
    std::function<void(const std::string& contact)> send_file;
    // The window asked the server to add its contact.
    std::function<void(const std::string& contact)> add_contact_sent;
    std::function<void()> open_settings;
    // Where chat history files go; null: nowhere.
    const ChatHistoryFiles* history_files = nullptr;
    // Set for a remote directory chat (a user of another server): delivers
    // one message off the GUI thread, then calls `done` on the GUI thread
    // with the outcome (ok, or the reason it failed).
    std::function<void(const std::string& text, std::function<void(bool ok, const std::string& reason)> done)>
        remote_send;
};

class ChatDialog : public wxDialog {
public:
    // Created hidden. `settings` are the user's settings, read afresh at
    // every use; they outlive the window.
    ChatDialog(wxWindow* parent, const std::string& contact, SessionSender sock, const std::string& user,
               UserSettings& settings, ChatServices services, bool logging_enabled = false,
               bool is_contact = true);
    ~ChatDialog() override;

    const std::string& contact() const { return contact_; }
    const std::string& user() const { return user_; }
    bool is_contact() const { return send_model_.is_contact(); }
    // Messages go to a user of another server, one sign-in each.
    bool is_remote_directory_chat() const { return static_cast<bool>(services_.remote_send); }
    void set_socket(SessionSender sock) { sock_ = std::move(sock); }

    // One history line "[{time}] {sender}: {text}" ("Error" for an error
    // line), selected, read aloud by the settings and copied to the chat
    // history file when that is on.
    void append(const std::string& text, const std::string& sender, const Json& time, bool error = false,
                ChatHistoryModel::LineKind kind = ChatHistoryModel::LineKind::Logged);
    // Takes over the history of a conversation that had no window yet (its
    // lines were written to the history file as they came) and lists it.
    void adopt_history(ChatHistoryModel&& earlier);
    // A line from "System" at the current time.
    void append_system(const std::string& text,
                       ChatHistoryModel::LineKind kind = ChatHistoryModel::LineKind::Logged);
    // An error line from "System" at the current time; the message box gets
    // the focus.
    void append_error(const std::string& reason);

    void on_send();
    void on_send_file();
    void on_place_call();
    void on_add_contact();
    // add_contact_success for this contact, in this order.
    void hide_add_button();
    void send_pending_after_contact_added();
    // add_contact_failed for this contact: the button comes back, the held
    // message is dropped and the reason shows as an error line.
    void add_contact_failed(const std::string& reason);

    // A received typing notice from the other party.
    void set_typing_state(const std::string& user, bool typing);

    bool logging_enabled() const { return history_.logging_enabled(); }
    void set_logging_enabled(bool on) { history_.set_logging_enabled(on); }

    // Set when the window was hidden because the main window went to the tray.
    bool tray_restore = false;

    wxTextCtrl* input_ctrl() const { return input_; }
    wxListBox* history_list() const { return history_list_; }
    wxStaticText* typing_label() const { return typing_label_; }
    wxButton* add_button() const { return add_button_; }
    const ChatHistoryModel& history() const { return history_; }

    // The history context menu's commands.
    void edit_selected_message();
    void remove_selected_message();
    void undo_delete();

    // Posts a focus request to the message box, and once more 120 ms later.
    void focus_step();
    // Double click or Return on a line: opens the links of its text.
    void on_history_item_activated();

private:
    // The sent sound (and what else the user chose) for an own message.
    void announce_sent(const std::string& text);
    void on_char_hook(wxKeyEvent& event);
    void on_input_key(wxKeyEvent& event);
    void on_input_enter(wxCommandEvent& event);
    void on_input_text(wxCommandEvent& event);
    void on_history_key(wxKeyEvent& event);
    void on_history_menu(wxContextMenuEvent& event);
    void on_close(wxCloseEvent& event);
    void on_shown_or_active();
    void run_enter(EnterResult action);
    void send_stop_typing();
    bool write(const Json& line);
    void request_close();
    void send_remote(const std::string& text);
    void set_typing_label(const std::string& text);
    void focus_input();
    // Shows the line the history model has just added at the end, selected.
    void show_added_line(const std::string& line);
    void sync_selection();

    std::string contact_;
    std::string user_;
    SessionSender sock_;
    UserSettings& settings_;
    ChatServices services_;
    ChatHistoryModel history_;
    ChatSendModel send_model_;
    TypingNotifier typing_;
    DoubleEscape escape_;
    EnterPressGuard enter_guard_;
    bool allow_close_once_ = false;
    bool remote_sending_ = false;  // a remote message is on its way
    GuiGuard alive_;               // tells a remote outcome whether this window still lives
    wxTimer typing_timer_;
    wxTimer focus_timer_;

    wxButton* add_button_ = nullptr;
    wxListBox* history_list_ = nullptr;
    wxStaticText* typing_label_ = nullptr;
    wxTextCtrl* input_ = nullptr;
};

}  // namespace pellix
