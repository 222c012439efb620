// The contact list of the main window, apart from the window: the rows kept
// in step with the server's contact and presence messages, the sort modes,
// the search, the unread counts, the row texts with their display map, the
// selection and what the buttons, activation and context menu may do with
// it. The window shows `view()` and reports selections; it plays the sounds
// and shows the prompts this model asks for. GUI thread only.
#pragma once

#include "protocol/json.h"
#include "protocol/message_readers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellix {

struct ContactRow {
    std::string user;
    std::string status;        // status text or "offline", then " (Admin)" for an administrator
    std::int64_t blocked = 0;  // as the server sent it
    bool operator==(const ContactRow&) const = default;
};

// The status shown for a received contact record.
std::string contact_row_status(const ContactRecord& record);

// "{user}  |  {status}", with "  |  {user} has {n} new message(s)" when
// `unread` is above 0.
std::string contact_row_text(const ContactRow& row, std::int64_t unread);

inline constexpr const char* CONTACT_LIST_PLACEHOLDER = "(No contacts)  |  Press Alt+A to add a contact";

// What the list box shows: the row texts, the user of each row (nullopt for
// the placeholder) and the selected row (-1 for none).
struct ContactListView {
    std::vector<std::string> rows;
    std::vector<std::optional<std::string>> display_map;
    int selection = -1;
};

// One row taken out of the list box and/or one put in, by view index at the
// time of the edit (`npos`: none). A row put in has its text only once the
// changed rows are drawn.
struct ContactRowEdit {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t removed = npos;
    std::size_t inserted = npos;
    bool operator==(const ContactRowEdit&) const = default;
};

// What changed in the view since the window last took the changes: other
// rows (refill the list box in one call); or, when `rows_changed` is false,
// a few rows taken out or put in (`edits`, applied in order) and then new
// texts of some rows (`changed_rows`, their view indices after the edits);
// and/or another selection.
struct ContactListChange {
    bool rows_changed = false;
    std::vector<ContactRowEdit> edits;
    std::vector<std::size_t> changed_rows;
    bool selection_changed = false;
    bool any() const { return rows_changed || selection_changed || !edits.empty() || !changed_rows.empty(); }
};

// The presence sound and notification of a status update.
struct PresenceAlert {
    std::string sound;  // "contact_online.wav" or "contact_offline.wav"
    std::string title;
    std::string text;
    bool online = false;  // came online; false: went offline
};

// The four contact buttons for the current selection.
struct ContactButtonStates {
    bool enabled = false;  // also the two "Delete Contact" menu items
    std::string start_chat = "&Start Chat";
    std::string send_file = "Send &File";
    std::string delete_contact = "&Delete Contact";
    std::string block = "&Block";
    bool operator==(const ContactButtonStates&) const = default;
};

struct ContactContextMenuState {
    bool start_chat = false;  // also "Send File" and "Toggle Chat History"
    bool block = false;       // also "Delete Contact"
    bool operator==(const ContactContextMenuState&) const = default;
};

// What activating the selected row, or asking to chat with it, comes to.
struct ContactAction {
    enum class Kind { None, ShowEmptyListPrompt, OpenLink, StartChat };
    Kind kind = Kind::None;
    std::string target;  // the link or the user name
    bool operator==(const ContactAction&) const = default;
};

// A request on the session connection about the selected contact; the change
// is applied to the list only after the line was written.
struct ContactRequest {
    std::string user;
    Json message;
};

class ContactListModel {
public:
    ContactListModel();

    // ---- server messages ----
    // A `contact_list`: replaces the rows and the blocked map (records with
    // the same user merge into the first one's place), keeps the unread
    // counts. True the first time the list is empty in this window: show the
    // empty-list prompt, then request the directory.
    bool load_contacts(const Json& contacts);
    // A `contact_status`; an alert when the contact came online or went
    // offline.
    std::optional<PresenceAlert> update_contact_status(const std::string& user, bool online,
                                                       const std::optional<std::string>& status_text);
    void on_admin_status_change(const std::string& user, bool is_admin);

    // ---- contact management ----
    // `add_contact_success`: updates the user's row or appends one.
    void on_add_contact_success(const ContactRecord& record);
    // The delete and block/unblock requests for the selected contact;
    // nullopt when nothing applies.
    std::optional<ContactRequest> delete_request() const;
    std::optional<ContactRequest> block_toggle_request() const;
    // After the request was written.
    void apply_delete(const std::string& user);
    void apply_block_toggle(const std::string& user);

    // ---- unread counts ----
    void _mark_unread(const std::string& user);
    void _clear_unread(const std::string& user);
    std::int64_t unread_count(const std::string& user) const;

    // ---- search and sort ----
    void set_search_text(std::string_view text);
    // "name_asc", "name_desc" or "status"; another text sorts as "name_asc".
    void _set_sort_mode(const std::string& mode);
    const std::string& sort_mode() const { return sort_mode_; }

    // Rebuilds the view from the rows. Every change above does this itself.
    // The selection stays on the same contact when it is still listed, else
    // it goes to the first row (none with only the placeholder).
    void _apply_search_filter();

    const ContactListView& view() const { return view_; }
    // The changes since the last call (and forgets them).
    ContactListChange take_change();

    // ---- selection ----
    // The list box's selection (-1 for none).
    void select(int row);
    std::optional<std::string> _selected_contact_name() const;
    bool contact_selected() const;
    ContactButtonStates button_states() const;
    // The context menu's selection step: `row_at_mouse` is the row under the
    // mouse for a mouse request (nullopt for a keyboard request or no row
    // there). Then the menu's enabling.
    ContactContextMenuState context_menu_select(std::optional<int> row_at_mouse);

    // The start-chat action (button, menus, Return outside the list).
    ContactAction start_chat_action() const;
    // Double click, or Return in the list: a link in the status is opened
    // rather than a chat.
    ContactAction on_contact_activated() const;

    const std::vector<ContactRow>& contacts() const { return rows_; }
    const std::map<std::string, std::int64_t>& contact_states() const { return contact_states_; }
    std::map<std::string, std::int64_t>& contact_states() { return contact_states_; }

private:
    ContactRow* find_row(const std::string& user);
    void set_rows(std::vector<ContactRow> rows);
    void append_row(ContactRow row);
    void index_rows();
    // A change to one contact that cannot move its row (an unread count, a
    // status in a name order): its text is redrawn in place.
    void refresh_row(const std::string& user);
    // A change to one contact that may move, show or add its row (a status
    // order flip, a contact added): the row goes where a rebuild would put
    // it, the rows between shift by one. False when the placeholder comes or
    // goes, which needs a rebuild.
    bool place_row(const std::string& user);
    // Whether the row at index `a` of rows_ comes before the one at `b` in
    // the sort order.
    bool row_before(std::size_t a, std::size_t b) const;
    void note_edit(ContactRowEdit edit);
    // The view row of `user` when listed, else the first row.
    int shown_row_or_first(const std::optional<std::string>& user) const;

    std::vector<ContactRow> rows_;
    std::vector<std::string> folded_;  // lower-cased user name of each row
    std::unordered_map<std::string, std::size_t> row_index_;   // user -> index in rows_
    std::unordered_map<std::string, std::size_t> shown_index_;  // user -> row of the view
    std::map<std::string, std::int64_t> contact_states_;
    std::map<std::string, std::int64_t> unread_counts_;
    std::string sort_mode_ = "name_asc";
    enum class Order { NameAsc, NameDesc, Status } order_ = Order::NameAsc;
    std::string query_;  // trimmed and lower-cased
    bool empty_prompt_shown_ = false;
    ContactListView view_;
    ContactListChange change_;
};

}  // namespace pellix
