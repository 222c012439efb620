// "User Directory": the users of the current server and, once merged, of
// the other configured servers, in four tabs (Everyone, Online, Offline,
// Admins) with search, sort and contact filter, and the actions on the
// selected user. Each tab is a native list (a screen reader reads its rows)
// whose rows are drawn from the model on demand, so 10,000 users fill it at
// once. Modeless; the main window keeps at most one. GUI thread only.
#pragma once

#include "config/user_settings.h"
#include "ui/directory/directory_model.h"

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <string>

class wxButton;
class wxChoice;
class wxDataViewCtrl;
class wxNotebook;
class wxTextCtrl;

namespace pellix {

class DirectoryRows;

// What the directory asks of the main window. Every member may be empty.
struct DirectoryServices {
    // One line on the session connection the main window holds now.
    std::function<bool(const Json&)> send;
    // Opens (or raises) the ordinary chat with a user of this server.
    std::function<void(const std::string& user)> open_chat;
    // Opens (or raises) the remote directory chat with a user of another
    // server; false when no configured entry has that name.
    std::function<bool(const DirectoryUser& record)> open_remote_chat;
    std::function<void(const std::string& user, wxWindow* parent)> send_file_to;
    // After a block or unblock was written: the main window flips the flag
    // in its contact map and its rows.
    std::function<void(const std::string& user)> block_toggled;
    std::function<void(const std::string& user)> add_contact_sent;
    // The main window's User Directory command (only raises this window).
    std::function<void()> refresh;
    std::function<void()> save_settings;
    // The window is closing: the main window forgets it.
    std::function<void()> closed;
};

class DirectoryDialog : public wxDialog {
public:
    DirectoryDialog(wxWindow* parent, const std::string& my_username, const std::string& active_server_name,
                    std::vector<DirectoryUser> users, const DirectoryModel::ContactStates* contact_states,
                    UserSettings& settings, DirectoryServices services);
    ~DirectoryDialog() override;

    // Refills every tab from the model, keeping each tab's selected user.
    void _populate_all_tabs();
    void update_button_states();
    // Users of the other servers (posted from the merging worker).
    void merge_external_users(const std::vector<DirectoryUser>& users);
    // add_contact_success for a user (from the main window).
    void on_contact_added(const std::string& user, bool blocked);

    void on_start_chat();
    void on_send_file();
    void on_block_toggle();
    void on_add_to_contacts();
    // The context menu of the current tab; `at` is the screen point of a
    // mouse request (wxDefaultPosition for the keyboard).
    void show_context_menu(const wxPoint& at);

    const DirectoryModel& model() const { return model_; }
    wxNotebook* notebook() const { return notebook_; }
    wxDataViewCtrl* list(DirectoryTab tab) const { return lists_[static_cast<std::size_t>(tab)]; }
    wxTextCtrl* search_ctrl() const { return search_; }
    wxChoice* sort_choice() const { return sort_; }
    wxChoice* filter_choice() const { return filter_; }
    wxButton* start_chat_button() const { return start_chat_; }
    wxButton* send_file_button() const { return send_file_; }
    wxButton* block_button() const { return block_; }
    wxButton* add_button() const { return add_; }

private:
    void on_char_hook(wxKeyEvent& event);
    void on_tab_changed();
    void on_list_selection(DirectoryTab tab);
    DirectoryTab tab_of(const wxWindow* window) const;
    void show_selection(DirectoryTab tab);
    void refuse(const std::string& text, const char* title);
    void close_window();

    DirectoryModel model_;
    UserSettings& settings_;
    DirectoryServices services_;
    bool syncing_ = false;  // the program moves the selection: no events

    wxTextCtrl* search_ = nullptr;
    wxChoice* sort_ = nullptr;
    wxChoice* filter_ = nullptr;
    wxNotebook* notebook_ = nullptr;
    std::array<wxDataViewCtrl*, kDirectoryTabCount> lists_{};
    std::array<DirectoryRows*, kDirectoryTabCount> rows_{};
    wxButton* start_chat_ = nullptr;
    wxButton* send_file_ = nullptr;
    wxButton* block_ = nullptr;
    wxButton* add_ = nullptr;
    wxButton* close_ = nullptr;
};

}  // namespace pellix
