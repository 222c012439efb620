// The user directory, apart from its window: the records of the current
// server and of the other configured servers, the four tabs with search,
// sort and contact filter, the row texts, the selection, what the buttons
// and the context menu may do, the merge of other servers' users and the
// server remembered per user name for messaging. GUI thread only.
#pragma once

#include "config/server_entry.h"
#include "config/user_settings.h"
#include "protocol/json.h"
#include "protocol/message_readers.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

enum class DirectoryTab { Everyone = 0, Online, Offline, Admins };
inline constexpr std::size_t kDirectoryTabCount = 4;
inline constexpr std::array<const char*, kDirectoryTabCount> DIRECTORY_TAB_NAMES = {"Everyone", "Online", "Offline",
                                                                                  "Admins"};
enum class DirectorySort { NameAsc = 0, NameDesc, OnlineFirst };
enum class DirectoryFilter { All = 0, InContacts, NotInContacts };

// Online: the status text, trimmed and lower-cased, does not begin with
// "offline", and the online flag is set.
bool directory_user_online(const DirectoryUser& user);

// "{user}  |  {status_text}  |  {server}" ("Current" without a server), then
// "  |  {roles}" for You, Admin, Contact and Blocked when any applies.
std::string directory_row_text(const DirectoryUser& user, const std::string& my_username);

// The records of the current server's `user_directory_response`: bots are
// dropped unless the "bots" feature may be used, and a record without a
// server gets the active entry's name.
std::vector<DirectoryUser> current_directory_users(const Json& reply, bool bots_usable,
                                                   const std::string& active_server_name);

// The records of another server's reply: a record without a server gets
// the entry's name. No bot filter.
std::vector<DirectoryUser> fetched_directory_users(const Json& reply, const ServerEntry& entry);

inline constexpr const char* DIRECTORY_CROSS_SERVER_DISABLED =
    "Cross-server direct messaging is disabled by admin settings.";
inline constexpr const char* DIRECTORY_NO_CROSS_SERVER_FILES =
    "This server does not support cross-server file transfer from the current connection.";
inline constexpr const char* DIRECTORY_NO_CROSS_SERVER_CONTACTS =
    "This server does not support cross-server contacts from the current connection.";
inline constexpr const char* DIRECTORY_NO_CROSS_SERVER_BLOCKING =
    "This server does not support cross-server contact blocking from the current connection.";

// The four action buttons for the selection. A tooltip that is nullopt
// stays as it was.
struct DirectoryButtonStates {
    bool start_chat = false;
    bool send_file = false;
    bool block = false;
    bool add = false;
    std::string block_label = "&Block";
    bool reset_add_label = false;  // the add button reads "&Add to Contacts" again
    std::optional<std::string> start_chat_tip, send_file_tip, block_tip, add_tip;
    bool operator==(const DirectoryButtonStates&) const = default;
};

struct DirectoryMenuState {
    bool start_chat = false;
    bool add = false;
    bool block = false;
    bool send_file = false;
    bool operator==(const DirectoryMenuState&) const = default;
};

// An action on the selected user: refused with a box, nothing to do, or a
// line to write for `user`.
struct DirectoryAction {
    enum class Kind { Nothing, NotSupported, Send };
    Kind kind = Kind::Nothing;
    std::string user;
    std::string refusal;  // the "Feature Not Supported" text
    Json message;
};

class DirectoryModel {
public:
    using ContactStates = std::map<std::string, std::int64_t>;

    // `contact_states` is the main window's map (contact name to blocked
    // flag); it must outlive the model and is read afresh at every use.
    DirectoryModel(std::string my_username, std::string active_server_name, std::vector<DirectoryUser> users,
                   const ContactStates* contact_states);

    // ---- search, sort, filter: each rebuilds every tab ----
    void set_search_text(std::string_view text);
    void set_sort(DirectorySort sort);
    void set_filter(DirectoryFilter filter);
    void set_allow_cross_server(bool allow) { allow_cross_server_ = allow; }

    // Rebuilds every tab, keeping each tab's selected user (else its first row).
    void _populate_all_tabs();

    // ---- what the tabs show ----
    // Indices into users() of the rows of a tab, in display order.
    const std::vector<std::size_t>& tab_display_map(DirectoryTab tab) const {
        return tabs_[static_cast<std::size_t>(tab)].rows;
    }
    std::string row_text(DirectoryTab tab, std::size_t row) const;
    // The selected row of a tab, -1 for none.
    int selection(DirectoryTab tab) const { return tabs_[static_cast<std::size_t>(tab)].selection; }

    // ---- selection ----
    void select(DirectoryTab tab, int row);
    DirectoryTab current_tab() const { return current_; }
    void on_tab_changed(DirectoryTab tab);
    const DirectoryUser* selected_record() const;
    std::optional<std::string> _get_selected_user() const;
    // The selected record belongs to another server than the session's.
    bool selected_external() const;
    bool is_external(const DirectoryUser& user) const;

    DirectoryButtonStates update_button_states() const;
    DirectoryMenuState context_menu_state() const;

    // ---- actions on the selection ----
    DirectoryAction block_toggle_request() const;
    DirectoryAction add_contact_request() const;
    // Send File: the user to offer files to, or the refusal.
    DirectoryAction send_file_request() const;
    // After the main window flipped the user's flag in the shared map: the
    // first record of that user follows it; the tabs are rebuilt.
    void sync_blocked(const std::string& user);
    // add_contact_success: the first record of the user becomes a contact,
    // blocked as reported; the tabs are rebuilt.
    void on_contact_added(const std::string& user, bool blocked);

    // ---- other servers ----
    // Adds records whose (user, server) pair is not listed yet, in order;
    // "Current" keys an existing record without a server, "External" a new
    // one. Rebuilds the tabs.
    void merge_external_users(const std::vector<DirectoryUser>& users);

    const std::vector<DirectoryUser>& users() const { return users_; }
    const std::string& my_username() const { return my_username_; }
    const std::string& active_server_name() const { return active_server_name_; }

private:
    struct Tab {
        std::vector<std::size_t> rows;
        int selection = -1;
    };
    void add_user(DirectoryUser user);
    bool is_contact(const std::string& user) const;
    bool keep(const DirectoryUser& user, std::size_t index, DirectoryTab tab) const;
    void sort_order();

    std::string my_username_;
    std::string active_server_name_;
    std::vector<DirectoryUser> users_;
    std::vector<std::string> folded_;  // lower-cased user names
    std::vector<char> online_;
    std::vector<std::size_t> order_;  // users_ sorted by the sort mode, stable
    bool order_valid_ = false;
    const ContactStates* contact_states_;
    std::string query_;  // trimmed and lower-cased
    DirectorySort sort_ = DirectorySort::NameAsc;
    DirectoryFilter filter_ = DirectoryFilter::All;
    bool allow_cross_server_ = true;
    std::array<Tab, kDirectoryTabCount> tabs_;
    DirectoryTab current_ = DirectoryTab::Everyone;
};

// ---- the server a user name is messaged on ----

// The trimmed value stored for the name in `directory_dm_defaults`; empty
// when none (or when the setting is not a map).
std::string directory_dm_default(const UserSettings& settings, const std::string& username);
void set_directory_dm_default(UserSettings& settings, const std::string& username, const std::string& server);

// Which record Start Chat messages (`_resolve_dm_target_entry`).
struct DmTargetChoice {
    enum class Kind { None, Record, Ask };
    Kind kind = Kind::None;
    std::optional<DirectoryUser> record;  // Kind::Record
    bool save_settings = false;           // the default changed: write the settings file
    // Kind::Ask: the candidates and their choice texts, in list order.
    std::vector<DirectoryUser> candidates;
    std::vector<std::string> choices;
    std::string question;
};
inline constexpr const char* CHOOSE_USER_TITLE = "Choose User";
// May store the selected record's server as the name's default.
DmTargetChoice resolve_dm_target(const std::vector<DirectoryUser>& all_users, const DirectoryUser* selected,
                                 UserSettings& settings);
// The user's answer to the question: stores its server as the default.
DirectoryUser choose_dm_target(const DmTargetChoice& asked, std::size_t choice, UserSettings& settings);

// The server entry named `name` (trimmed, letter case ignored): the active
// entry for an empty name or its own name, else the first configured entry
// of that name; nullopt when none. Only configured entries are returned.
std::optional<ServerEntry> resolve_server_entry_by_name(const std::string& name, const ServerEntry& active,
                                                        const std::vector<ServerEntry>& configured);

// The entries whose directories are merged: every configured entry
// (normalised, in stored order) except those for the active server (same
// host, letter case ignored, and port).
std::vector<ServerEntry> directory_merge_entries(const Json& server_entries, const ServerEntry& active);

// The key of a remote directory chat: "{user} @ {server}".
std::string remote_chat_key(const std::string& user, const std::string& server);

}  // namespace pellix
