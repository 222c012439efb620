// The main window of a session: the contact list, a button or menu item for
// every feature, the window-wide keys, and the feature capabilities the
// server grants. The logic lives in the models it binds to. GUI thread only.
#pragma once

#include "app/gui_post.h"
#include "app/session_reader.h"
#include "config/server_entry.h"
#include "config/user_settings.h"
#include "media/announcements.h"
#include "ui/chat/chat_dialog.h"
#include "ui/chat/chat_history_file.h"
#include "ui/account/passkey_model.h"
#include "ui/main/contact_list_model.h"
#include "ui/main/contact_management_model.h"
#include "ui/main/feature_caps_model.h"
#include "ui/main/server_notice_boxes.h"
#include "ui/prefs/settings_dialog.h"
#include "update/update_ui.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxListBox;
class wxMenuItem;
class wxTextCtrl;

namespace pellix {

class AdminDialog;
class BotRulesDialog;
class Connection;
class DirectoryDialog;
class GroupCallDialog;
class GroupPolicyDialog;
struct ToolServices;
struct DirectoryUser;

// What the main window asks of the application.
struct MainFrameHooks {
    SessionSender send;  // one line on the session connection (until set_socket)
    std::function<void()> logout;
    std::function<void()> exit;
    std::function<void()> submit_logs;
    std::function<void()> server_manager;
    std::function<void()> save_settings;
    std::function<void(const std::string& sound)> play_sound;
    std::function<void(const std::string& title, const std::string& text, int seconds)> notify;
    std::function<void(const std::string& text)> speak;
    // Plays the speech audio a bot attached to a chat message; true when it played.
    std::function<bool(const Json& message)> play_bot_audio;
    // Where chat history files go; empty: the user's chats folder.
    std::filesystem::path chats_dir;
    // The server entry of the session (the server information shows it).
    std::function<ServerEntry()> active_server_entry;
    // Offers files to a contact; the file dialog opens over `parent` when given.
    std::function<void(const std::string& contact, wxWindow* parent)> send_file_to;
    // Opens the File Transfers window.
    std::function<void()> file_transfers;
    // Starts reading the other configured servers' directories; the users
    // reach the open directory window later, through the application.
    std::function<void()> merge_directories;
    // The configured server entry of that name (see resolve_server_entry_by_name).
    std::function<std::optional<ServerEntry>(const std::string& name)> resolve_server_entry;
    // Sends one message to a user of another server off the GUI thread;
    // `done` runs on the GUI thread with the outcome.
    std::function<void(const ServerEntry& entry, const std::string& recipient, const std::string& text,
                       std::function<void(bool ok, const std::string& reason)> done)>
        send_direct_message;
    // The session's awaited replies (shared with its reader): passkey
    // requests wait for their answers there.
    std::shared_ptr<AwaitedReplies> awaited;
    // This device's passkey for the signed-in user and the session's server;
    // asked on the GUI thread, its functions then used on a worker.
    std::function<PasskeyStore()> passkey_store;
    // The server confirmed a password change: the new password.
    std::function<void(const std::string& new_password)> password_changed;
    // The settings dialog's sound packs and volume sample: fills
    // `local_packs`, `fetch_packs` and `preview_sound` (asked on the GUI
    // thread each time the dialog opens).
    std::function<void(SettingsServices& services)> settings_sounds;
    // The client.conf the Administration page shows and writes.
    std::filesystem::path client_conf = kClientConfName;
    // Update checks, downloads and installation (the application gives
    // default_update_services()).
    UpdateServices updates;
};

class MainFrame : public wxFrame {
public:
    MainFrame(const std::string& username, const std::string& server_label, UserSettings& settings,
              MainFrameHooks hooks);

    // "Pellix Messenger – {user} – connected to {server}", with
    // " (reconnecting...)" while the connection is lost.
    void refresh_connection_title(bool connected);
    static wxString connection_title(const std::string& user, const std::string& server, bool connected);

    // A message from the session reader for this window.
    void on_session_message(const SessionMessage& message);

    // A new session connection after a reconnection: this window and every
    // chat window write on it from now on.
    void set_socket(SessionSender sock);
    void set_socket(const std::shared_ptr<Connection>& connection);

    // Conversation messages routed to their chat windows.
    void receive_message(const Json& message);
    void on_typing_event(const Json& message);
    void on_message_failed(const std::string& to, const std::string& reason);
    void on_server_alert(const std::string& text);
    // Plays, shows and reads aloud what the user chose for `event`: its
    // sound, the notification `title`/`text` (when `title` is empty, the
    // event's own notification, if it has one) and its spoken text. A burst's held-back speech is summed up a second
    // later. Every window's alert goes through here.
    void announce(const AnnouncedEvent& event, const std::string& title = {}, const std::string& text = {},
                  int seconds = 5);
    // Switches chat history files for the selected contact.
    void on_toggle_selected_chat_logging();
    // Send File for the selected contact (nothing without a selection).
    void on_send_file();
    void on_file_transfers();
    // "User Directory": raises the open directory window, else asks the
    // server for the directory (the window opens with the reply).
    void on_user_directory();
    // The Help menu's demo videos: `key` one of DEMO_VIDEOS; the folder
    // opens with the desktop's file manager.
    void on_watch_demo_video(const std::string& key);
    void on_open_demo_videos(wxCommandEvent& event);
    void on_user_directory_response(const Json& message);
    // The open directory window, or null.
    DirectoryDialog* directory_dialog() const { return directory_dlg_; }
    // Users of the other servers, read by the merging worker: they join the
    // directory window open now; with none open they are dropped.
    void on_directory_users_merged(const std::vector<DirectoryUser>& users);
    // The chat with a user of another server, "{user} @ {server}"; null when
    // no configured server has the record's server name.
    ChatDialog* open_remote_chat(const DirectoryUser& record);

    // The administration tools and group calls, each behind its capability
    // ("Feature Disabled" when the server does not grant it).
    // The server command console: opened (or shown again with its history).
    void on_admin();
    // The console, shown or hidden; null before the first on_admin.
    AdminDialog* get_admin_dialog() const;
    // Appended to the console when one exists; dropped otherwise.
    void on_admin_response(const std::string& text);
    void on_manage_bot_rules();
    void on_manage_group_policy();
    void on_group_calls();
    // Replies for the managers: passed to the one shown; with none shown a
    // refusal raises a warning box and anything else is dropped.
    void on_bot_rules(const Json& message);
    void on_bot_rules_update(const Json& message);
    void on_group_policy(const Json& message);
    void on_group_policy_update(const Json& message);
    // Call messages reach the shown group calls window; else dropped.
    void on_group_call_message(const std::string& action, const Json& message);
    BotRulesDialog* bot_rules_dialog() const { return bot_rules_dlg_; }
    GroupPolicyDialog* group_policy_dialog() const { return group_policy_dlg_; }
    GroupCallDialog* group_call_dialog() const { return group_call_dlg_; }
    // Bot names the bot rules manager offers.
    std::vector<std::string> _known_bot_names() const;

    void set_feature_caps(const Json& caps);
    void apply_feature_visibility();
    void apply_action_button_layout();
    void update_button_states();

    const std::string& current_status() const { return status_; }
    void set_current_status(const std::string& status) { status_ = status; }
    const ContactListModel& contacts() const { return contacts_; }
    const FeatureCaps& feature_caps() const { return caps_; }
    // Start Chat: the chat with `contact` shown, raised and focused (made,
    // with any waiting conversation, when there is no window yet).
    ChatDialog* open_chat(const std::string& contact);
    // The chat window of a user, shown or hidden; null when none.
    ChatDialog* get_chat(const std::string& user) const;
    // The user has a conversation: a chat window, or received lines waiting
    // for their window to be opened.
    bool has_conversation(const std::string& user) const;
    // A System or error line in the user's conversation, whether or not its
    // window exists yet; nothing when there is no conversation.
    void conversation_system_line(const std::string& user, const std::string& text,
                                  ChatHistoryModel::LineKind kind = ChatHistoryModel::LineKind::Logged);
    void conversation_error_line(const std::string& user, const std::string& text);
    // The history of the user's conversation, in its window or waiting for
    // one; null when there is none.
    const ChatHistoryModel* conversation(const std::string& user) const;
    // Conversations whose window has not been made yet.
    std::size_t waiting_conversations() const { return waiting_chats_.size(); }

    // "Check for Updates" (also silently at session start: then only a newer
    // release is told). The button stays disabled while a check runs.
    void on_check_updates(bool silent = false);
    UpdateController& updates() { return *updates_; }

    // Boxes raised by server lines, one at a time (later windows use it too).
    ServerNoticeBoxes& notices() { return notices_; }

    // Set by the application when a close must really close.
    bool exiting = false;

    // Actions (buttons, menus, accelerators, keys).
    void on_add(wxCommandEvent&);
    void on_delete(wxCommandEvent&);
    void on_block_toggle(wxCommandEvent&);
    void on_start_chat(wxCommandEvent&);
    void on_server_info(wxCommandEvent&);
    void on_set_status(wxCommandEvent&);
    // "Se&ttings...", the menu item and Ctrl+comma: the settings dialog; on
    // "&Apply" the settings are written and saved, client.conf rewritten,
    // the action buttons laid out again and a requested server restart
    // sent, and a box says how it went.
    void on_settings(wxCommandEvent&);
    // "Change Password...": the change dialog, then `change_password`; the
    // answer arrives later as `change_password_result`.
    void on_change_password(wxCommandEvent&);
    // The same over another window (the settings dialog).
    void _change_password(wxWindow* parent);
    void on_change_password_result(const Json& message);
    // "Register Passkey For This Device" and "Manage Signed-In Devices":
    // each request waits for its reply on a worker (at most
    // `session_reply_limit`) while this window goes on; one at a time.
    void on_register_passkey(wxCommandEvent&);
    void on_manage_devices(wxCommandEvent&);
    bool passkey_request_pending() const { return passkey_busy_; }
    std::chrono::milliseconds session_reply_limit = kSessionReplyLimit;

    // Hides the main window and the shown chat windows to the tray (or, where
    // the desktop has no tray, minimises); the session goes on.
    void hide_to_tray();
    void on_contact_context_menu(wxContextMenuEvent& event);
    void on_contact_activated(wxCommandEvent&);
    void _show_add_contact_prompt();
    // Asks for the address and sends the invitation for a user without an account.
    void _show_invite_user_dialog(const std::string& username);
    void restore_from_tray();
    // Destroys the tray icon, if one is shown.
    void remove_tray_icon();
    bool has_tray_icon() const { return task_bar_icon_ != nullptr; }

private:
    void build_menus();
    void bind_actions();
    void on_char_hook(wxKeyEvent& event);
    void refresh_contact_list();
    void send_status(const std::string& text);
    bool send(const Json& line) { return sock_ && sock_(line); }
    // The chat window of `contact`, made (hidden) when there is none yet; a
    // waiting conversation moves into it.
    ChatDialog* chat_for(const std::string& contact, bool is_contact, bool logging,
                         const std::optional<ServerEntry>& remote = std::nullopt,
                         const std::string& remote_user = {});
    // Opens the settings dialog once the current command has returned.
    void open_settings_soon();
    // A received conversation still waiting for its window; null when none.
    ChatHistoryModel* waiting_conversation(const std::string& user);
    SessionRequester session_requester() const;
    // A box about a passkey or device request, queued with the server's boxes.
    void account_notice(const std::string& kind, const std::string& title, const std::string& text,
                        NoticeStyle style);
    void _choose_device_to_sign_out(std::vector<DeviceRecord> active);
    void _sign_out_device(DeviceRecord device);
    void _sign_out_all_devices(std::vector<DeviceRecord> active);
    bool feature_allowed(const std::string& feature);
    ToolServices tool_services(std::function<void()> closed);
    // A warning box for a manager's refused reply that arrived with no
    // manager shown.
    void refusal_box(const char* kind, const std::string& title, const std::string& text);

    std::string username_;
    std::string server_label_;
    UserSettings& settings_;
    MainFrameHooks hooks_;
    Announcer announcer_;
    wxTimer summary_timer_;
    SessionSender sock_;
    std::unique_ptr<ChatHistoryFiles> history_files_;
    PendingAdds pending_adds_;
    std::string status_ = "online";
    ContactListModel contacts_;
    FeatureCaps caps_;
    bool admin_console_visible_ = true;
    std::map<std::string, ChatDialog*> chats_;
    // Received conversations not shown yet: their window is made when the
    // user first opens them (see chat_for).
    std::map<std::string, ChatHistoryModel> waiting_chats_;
    ServerNoticeBoxes notices_{this};
    std::unique_ptr<UpdateController> updates_;
    DirectoryDialog* directory_dlg_ = nullptr;
    BotRulesDialog* bot_rules_dlg_ = nullptr;
    GroupPolicyDialog* group_policy_dlg_ = nullptr;
    GroupCallDialog* group_call_dlg_ = nullptr;
    class PellixTaskBarIcon* task_bar_icon_ = nullptr;
    // New passwords sent and not yet answered, oldest first.
    std::deque<std::string> pending_password_changes_;
    bool passkey_busy_ = false;
    GuiGuard guard_;  // results of passkey workers for a closed window are dropped

    wxTextCtrl* search_ = nullptr;
    wxListBox* contact_list_ = nullptr;
    std::map<int, wxButton*> buttons_;  // by command id
    wxMenuItem* group_calls_item_ = nullptr;
    wxMenuItem* server_manager_item_ = nullptr;
    wxMenuItem* bot_rules_item_ = nullptr;
    wxMenuItem* group_policy_item_ = nullptr;
    wxMenuItem* delete_item_file_ = nullptr;
    wxMenuItem* delete_item_user_ = nullptr;
};

}  // namespace pellix
