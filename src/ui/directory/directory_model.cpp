/*
 * Holds the directory's users and works out what each tab shows, which row is selected and what
 * may be done with it. Users stay in list order in users_; sorting and filtering only arrange
 * indices, so each tab is a list of positions in that vector. Changes to the search, sort, filter
 * or users end in _populate_all_tabs, which rebuilds the tabs and carries the selections over.
 * Request methods only build an action for the selected record, and the caller sends it. The free
 * functions read directory replies, choose between users of the same name and pick the servers to
 * merge.
 */
#include "ui/directory/directory_model.h"

#include "config/values.h"
#include "protocol/messages.h"
#include "ui/main/text_fold.h"
#include "ui/shown_text.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

namespace pellix {
namespace {

// The fallback stands in only for a missing label; an empty label is returned as it is.
std::string server_or(const DirectoryUser& user, const char* fallback) {
    return user.server ? *user.server : std::string(fallback);
}

bool starts_with_offline(const std::string& status) {
    // Searching backwards from position 0 tests the beginning only: " Offline (away)" matches
    // after trimming and lowering, "Was offline" does not.
    return lower_ascii(trim_text(status)).rfind("offline", 0) == 0;
}

}  // namespace

// Both signs must agree: a user flagged online whose status text begins with "offline" counts as
// offline.
bool directory_user_online(const DirectoryUser& user) { return user.online && !starts_with_offline(user.status_text); }

std::string directory_row_text(const DirectoryUser& user, const std::string& my_username) {
    std::string text = shown_inline(user.user, kShownNameChars) + "  |  " +
                       shown_inline(user.status_text, kShownStatusChars) + "  |  " +
                       shown_inline(server_or(user, "Current"), kShownNameChars);
    std::string roles;
    // Puts a comma before each role but the first, so one's own record with admin rights ends in
    // "You, Admin". With no roles the last separator is left out too.
    auto role = [&](bool on, const char* name) {
        if (!on) return;
        if (!roles.empty()) roles += ", ";
        roles += name;
    };
    role(user.user == my_username, "You");
    role(user.is_admin, "Admin");
    role(user.is_contact, "Contact");
    role(user.is_blocked, "Blocked");
    if (!roles.empty()) text += "  |  " + roles;
    return text;
}

std::vector<DirectoryUser> current_directory_users(const Json& reply, bool bots_usable,
                                                   const std::string& active_server_name) {
    std::vector<DirectoryUser> out;
    for (auto& user : read_directory_users(reply)) {
        if (user.is_bot && !bots_usable) continue;
        // Users without a label get the active server's name, so that name also takes part in the
        // duplicate check of a later merge.
        if (!user.server) user.server = active_server_name;
        out.push_back(std::move(user));
    }
    return out;
}

std::vector<DirectoryUser> fetched_directory_users(const Json& reply, const ServerEntry& entry) {
    std::string name = normalize_server_entry(entry).name;
    std::vector<DirectoryUser> out = read_directory_users(reply);
    for (auto& user : out) {
        // Without this label is_external would take the user for one of the active server and
        // offer contact and file actions.
        if (!user.server) user.server = name;
    }
    return out;
}

// ---- the model ----

DirectoryModel::DirectoryModel(std::string my_username, std::string active_server_name,
                               std::vector<DirectoryUser> users, const ContactStates* contact_states)
    : my_username_(std::move(my_username)),
      active_server_name_(std::move(active_server_name)),
      contact_states_(contact_states) {
    users_.reserve(users.size());
    for (auto& user : users) add_user(std::move(user));
    // Fills the tabs at once, so the row counts are right when the dialog builds its lists.
    _populate_all_tabs();
}

void DirectoryModel::add_user(DirectoryUser user) {
    // users_, folded_ and online_ grow together and share one index. Folding the name here spares
    // the sort and the search from doing it for each comparison.
    folded_.push_back(unicode_lower(user.user));
    online_.push_back(directory_user_online(user) ? 1 : 0);
    users_.push_back(std::move(user));
    // The new index is missing from order_ until the next sort. Callers refill the tabs after
    // adding, once for a whole batch.
    order_valid_ = false;
}

void DirectoryModel::set_search_text(std::string_view text) {
    // Folded in the same way as the names, so the search ignores case. Blank input gives an empty
    // query, which keep treats as no search.
    query_ = unicode_lower(trim_text(text));
    _populate_all_tabs();
}

void DirectoryModel::set_sort(DirectorySort sort) {
    // Choosing the same order again keeps the finished sort.
    if (sort != sort_) order_valid_ = false;
    sort_ = sort;
    _populate_all_tabs();
}

void DirectoryModel::set_filter(DirectoryFilter filter) {
    // A filter changes which users are kept but not their order, so the sort stays valid.
    filter_ = filter;
    _populate_all_tabs();
}

bool DirectoryModel::is_contact(const std::string& user) const {
    // Reads the shared contact map as it is now, while the contact filter and the row text use the
    // flag stored in the record. Without a map nobody is a contact.
    return contact_states_ && contact_states_->contains(user);
}

void DirectoryModel::sort_order() {
    if (order_valid_) return;
    order_.resize(users_.size());
    // Starts again from list order, so equal names fall back to that and not to the order of the
    // previous sort.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    // Stable in every mode: equal names keep their list order, also in Z-A.
    switch (sort_) {
        case DirectorySort::NameAsc:
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t a, std::size_t b) { return folded_[a] < folded_[b]; });
            break;
        case DirectorySort::NameDesc:
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::size_t a, std::size_t b) { return folded_[a] > folded_[b]; });
            break;
        case DirectorySort::OnlineFirst:
            std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
                // The values are 1 and 0, so the greater one puts online users first; names decide
                // within each group.
                if (online_[a] != online_[b]) return online_[a] > online_[b];
                return folded_[a] < folded_[b];
            });
            break;
    }
    order_valid_ = true;
}

bool DirectoryModel::keep(const DirectoryUser& user, std::size_t index, DirectoryTab tab) const {
    // Looks for the query anywhere in the folded name: "an" keeps "Dana". Status and server are
    // not searched.
    if (!query_.empty() && folded_[index].find(query_) == std::string::npos) return false;
    switch (tab) {
        case DirectoryTab::Everyone: break;
        case DirectoryTab::Online:
            if (!online_[index]) return false;
            break;
        case DirectoryTab::Offline:
            if (online_[index]) return false;
            break;
        case DirectoryTab::Admins:
            if (!user.is_admin) return false;
            break;
    }
    // Applies on top of the search and the tab, so a row has to pass all three.
    if (filter_ == DirectoryFilter::InContacts && !user.is_contact) return false;
    if (filter_ == DirectoryFilter::NotInContacts && user.is_contact) return false;
    return true;
}

void DirectoryModel::_populate_all_tabs() {
    std::array<std::optional<std::string>, kDirectoryTabCount> remembered;
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) {
        const Tab& tab = tabs_[t];
        if (tab.selection >= 0 && static_cast<std::size_t>(tab.selection) < tab.rows.size()) {
            // Names are noted before the rows are cleared, because a row number means nothing
            // after a new sort or filter. If "dana" was row 3 and a search leaves only her, she is
            // found again at row 0.
            remembered[t] = trim_text(users_[tab.rows[static_cast<std::size_t>(tab.selection)]].user);
        }
    }
    // Filtering the sorted order keeps each tab sorted: one sort serves all four.
    sort_order();
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) {
        Tab& tab = tabs_[t];
        tab.rows.clear();
        for (std::size_t index : order_) {
            if (keep(users_[index], index, static_cast<DirectoryTab>(t))) tab.rows.push_back(index);
        }
        // The first row is the default when the remembered user has dropped out; an empty tab gets
        // -1.
        tab.selection = tab.rows.empty() ? -1 : 0;
        if (remembered[t]) {
            for (std::size_t row = 0; row < tab.rows.size(); ++row) {
                if (users_[tab.rows[row]].user == *remembered[t]) {
                    tab.selection = static_cast<int>(row);
                    break;
                }
            }
        }
    }
}

std::string DirectoryModel::row_text(DirectoryTab tab, std::size_t row) const {
    const auto& rows = tab_display_map(tab);
    // The model is refilled before a list learns its new row count, so a row past the end can be
    // asked for and gives an empty text.
    if (row >= rows.size()) return {};
    return directory_row_text(users_[rows[row]], my_username_);
}

void DirectoryModel::select(DirectoryTab tab, int row) {
    Tab& t = tabs_[static_cast<std::size_t>(tab)];
    // With 5 rows, 0 to 4 are accepted; 5 and any negative number become -1.
    t.selection = (row >= 0 && static_cast<std::size_t>(row) < t.rows.size()) ? row : -1;
}

void DirectoryModel::on_tab_changed(DirectoryTab tab) {
    current_ = tab;
    Tab& t = tabs_[static_cast<std::size_t>(tab)];
    // Entering a filled tab without a selection picks its first row, so the buttons have a user to
    // work on.
    if (!t.rows.empty() && t.selection < 0) t.selection = 0;
}

// The pointer leads into users_ and adding users can move that storage, so it must not be kept
// across a merge. Null means that the current tab has no valid selection.
const DirectoryUser* DirectoryModel::selected_record() const {
    const Tab& t = tabs_[static_cast<std::size_t>(current_)];
    if (t.selection < 0 || static_cast<std::size_t>(t.selection) >= t.rows.size()) return nullptr;
    return &users_[t.rows[static_cast<std::size_t>(t.selection)]];
}

std::optional<std::string> DirectoryModel::_get_selected_user() const {
    const DirectoryUser* record = selected_record();
    if (!record) return std::nullopt;
    return record->user;
}

bool DirectoryModel::is_external(const DirectoryUser& user) const {
    // A missing label counts as the active server. If either name is empty the user is treated as
    // local, and the comparison is case-sensitive.
    std::string server = trim_text(user.server ? *user.server : active_server_name_);
    std::string active = active_server_name_;
    return !server.empty() && !active.empty() && server != active;
}

bool DirectoryModel::selected_external() const {
    const DirectoryUser* record = selected_record();
    return record && is_external(*record);
}

DirectoryButtonStates DirectoryModel::update_button_states() const {
    DirectoryButtonStates s;
    const DirectoryUser* record = selected_record();
    // With no selection, or one's own name selected, the default states are returned untouched.
    if (!record || record->user == my_username_) return s;
    bool external = is_external(*record);
    bool contact = is_contact(record->user);
    s.start_chat = !external || allow_cross_server_;
    s.send_file = !external;
    // Add and block exclude each other: a local user is either a contact that can be blocked or
    // someone who can still be added.
    s.add = !contact && !external;
    s.block = contact && !external;
    s.reset_add_label = true;
    if (external) {
        s.start_chat_tip = allow_cross_server_ ? "Start chat with this user on their server."
                                               : DIRECTORY_CROSS_SERVER_DISABLED;
        s.send_file_tip = DIRECTORY_NO_CROSS_SERVER_FILES;
        s.add_tip = DIRECTORY_NO_CROSS_SERVER_CONTACTS;
        s.block_tip = DIRECTORY_NO_CROSS_SERVER_BLOCKING;
    } else {
        s.start_chat_tip = "Start chat with selected user.";
        s.send_file_tip = "Send a file to selected user.";
        s.add_tip = "Send a contact request to selected user.";
        s.block_tip = "Block or unblock selected contact.";
    }
    // The contact test comes first because at() throws for a name that is not in the map. A value
    // of 1 means blocked.
    if (contact && contact_states_->at(record->user) == 1) s.block_label = "&Unblock";
    return s;
}

DirectoryMenuState DirectoryModel::context_menu_state() const {
    DirectoryButtonStates b = update_button_states();
    // Filled by position, in an order that differs from the button states: add and block come
    // before send_file.
    return DirectoryMenuState{b.start_chat, b.add, b.block, b.send_file};
}

// Another server's user yields a refusal text, and a local user who is no contact yields the
// default action, which the dialog ignores.
DirectoryAction DirectoryModel::block_toggle_request() const {
    DirectoryAction a;
    const DirectoryUser* record = selected_record();
    if (!record) return a;
    if (is_external(*record)) {
        a.kind = DirectoryAction::Kind::NotSupported;
        a.refusal = DIRECTORY_NO_CROSS_SERVER_BLOCKING;
        return a;
    }
    if (!is_contact(record->user)) return a;
    a.kind = DirectoryAction::Kind::Send;
    a.user = record->user;
    // The present state picks the opposite request. Nothing is changed here; sync_blocked does
    // that after the request was sent.
    a.message = contact_states_->at(record->user) == 1 ? msg::unblock_contact(a.user) : msg::block_contact(a.user);
    return a;
}

DirectoryAction DirectoryModel::add_contact_request() const {
    DirectoryAction a;
    const DirectoryUser* record = selected_record();
    if (!record) return a;
    if (is_external(*record)) {
        a.kind = DirectoryAction::Kind::NotSupported;
        a.refusal = DIRECTORY_NO_CROSS_SERVER_CONTACTS;
        return a;
    }
    // Does not ask whether the user is already a contact; the add state in update_button_states
    // does.
    a.kind = DirectoryAction::Kind::Send;
    a.user = record->user;
    a.message = msg::add_contact(a.user);
    return a;
}

DirectoryAction DirectoryModel::send_file_request() const {
    DirectoryAction a;
    const DirectoryUser* record = selected_record();
    if (!record) return a;
    if (is_external(*record)) {
        a.kind = DirectoryAction::Kind::NotSupported;
        a.refusal = DIRECTORY_NO_CROSS_SERVER_FILES;
        return a;
    }
    // No message is built, because the dialog hands the user name to its file service instead.
    a.kind = DirectoryAction::Kind::Send;
    a.user = record->user;
    return a;
}

void DirectoryModel::sync_blocked(const std::string& user) {
    // A user missing from the map, or no map at all, counts as not blocked. The map has to hold
    // the new state before this is called.
    bool blocked = false;
    if (contact_states_) {
        auto it = contact_states_->find(user);
        blocked = it != contact_states_->end() && it->second == 1;
    }
    for (auto& record : users_) {
        if (record.user == user) {
            record.is_blocked = blocked;
            break;
        }
    }
    // The flag is part of the row text, so the rows have to be refreshed as well.
    _populate_all_tabs();
}

void DirectoryModel::on_contact_added(const std::string& user, bool blocked) {
    for (auto& record : users_) {
        if (record.user == user) {
            // Sets the record's own flag, which decides whether the user passes the contact
            // filters and shows the "Contact" role.
            record.is_contact = true;
            record.is_blocked = blocked;
            break;
        }
    }
    _populate_all_tabs();
}

void DirectoryModel::merge_external_users(const std::vector<DirectoryUser>& users) {
    std::set<std::pair<std::string, std::string>> keys;
    // Name and server together make the key, so "ann" on two servers stays as two users.
    for (const auto& user : users_) keys.emplace(user.user, server_or(user, "Current"));
    for (const auto& user : users) {
        // The insertion reports whether the key was new. That skips repeats within the incoming
        // list and makes merging the same users twice harmless; records already held are not
        // updated.
        if (keys.emplace(user.user, server_or(user, "External")).second) add_user(user);
    }
    _populate_all_tabs();
}

// ---- messaging target ----

std::string directory_dm_default(const UserSettings& settings, const std::string& username) {
    auto it = settings.data().find("directory_dm_defaults");
    if (it == settings.data().end() || !it->is_object()) return {};
    // Names are trimmed here as they are when stored, so both sides use the same key. A missing or
    // non-text value gives an empty string, meaning no default.
    auto value = it->find(trim_text(username));
    if (value == it->end() || !value->is_string()) return {};
    return trim_text(value->get<std::string>());
}

void set_directory_dm_default(UserSettings& settings, const std::string& username, const std::string& server) {
    // Indexing creates the entry when it is missing, and a value that is no object is replaced by
    // an empty one. The caller has to save the settings afterwards.
    Json& map = settings.data()["directory_dm_defaults"];
    if (!map.is_object()) map = Json::object();
    map[trim_text(username)] = trim_text(server);
}

DmTargetChoice resolve_dm_target(const std::vector<DirectoryUser>& all_users, const DirectoryUser* selected,
                                 UserSettings& settings) {
    DmTargetChoice out;
    if (!selected) return out;
    std::string name = trim_text(selected->user);
    if (name.empty()) return out;
    std::vector<const DirectoryUser*> same;
    for (const auto& user : all_users) {
        if (trim_text(user.user) == name) same.push_back(&user);
    }
    // A name that occurs once needs no choice, and the stored defaults are neither read nor
    // changed.
    if (same.size() <= 1) {
        out.kind = DmTargetChoice::Kind::Record;
        out.record = *selected;
        return out;
    }
    std::string label = selected->server ? trim_text(*selected->server) : std::string();
    std::string stored = directory_dm_default(settings, name);
    // Selecting a labelled row is taken as the user's choice. With "Home" stored and the row on
    // "Work" selected, "Work" becomes the new default and save_settings asks the caller to write
    // it.
    if (!label.empty() && label != stored) {
        set_directory_dm_default(settings, name, label);
        out.kind = DmTargetChoice::Kind::Record;
        out.record = *selected;
        out.save_settings = true;
        return out;
    }
    if (!stored.empty()) {
        // Reached when the selected label equals the stored one or is blank. A stored server that
        // no longer lists this name finds no match and leads to the question.
        for (const DirectoryUser* user : same) {
            if (user->server && trim_text(*user->server) == stored) {
                out.kind = DmTargetChoice::Kind::Record;
                out.record = *user;
                return out;
            }
        }
    }
    out.kind = DmTargetChoice::Kind::Ask;
    out.question = "Multiple users named '" + name + "' were found. Choose who to message.";
    for (const DirectoryUser* user : same) {
        // Both lists grow together, so the position chosen in the question is also the candidate's
        // index. A choice reads like "ann on Home (Online)".
        out.candidates.push_back(*user);
        out.choices.push_back(name + " on " + server_or(*user, "Current") + " (" +
                              user->status_text + ")");
    }
    return out;
}

DirectoryUser choose_dm_target(const DmTargetChoice& asked, std::size_t choice, UserSettings& settings) {
    // at() throws std::out_of_range for a position outside the candidates, before any default is
    // stored.
    const DirectoryUser& chosen = asked.candidates.at(choice);
    set_directory_dm_default(settings, chosen.user, chosen.server ? *chosen.server : std::string());
    return chosen;
}

std::optional<ServerEntry> resolve_server_entry_by_name(const std::string& name, const ServerEntry& active,
                                                        const std::vector<ServerEntry>& configured) {
    std::string target = lower_ascii(trim_text(name));
    ServerEntry current = normalize_server_entry(active);
    // No name means the active server, and the active server is also tried before the configured
    // ones. Names are compared trimmed and without regard to ASCII case.
    if (target.empty()) return current;
    if (lower_ascii(trim_text(current.name)) == target) return current;
    for (const auto& entry : dedupe_server_entries(configured)) {
        if (lower_ascii(trim_text(entry.name)) == target) return entry;
    }
    return std::nullopt;
}

std::vector<ServerEntry> directory_merge_entries(const Json& server_entries, const ServerEntry& active) {
    std::vector<ServerEntry> out;
    if (!server_entries.is_array()) return out;
    ServerEntry current = normalize_server_entry(active);
    for (const auto& record : server_entries) {
        ServerEntry entry = normalize_server_entry(record);
        // Entries without a host cannot be contacted, and the active server is left out because
        // its users are already in the directory.
        if (entry.host.empty() || entry.same_server(current)) continue;
        // One sign-in per server, also when the list names it twice.
        if (std::any_of(out.begin(), out.end(), [&](const ServerEntry& e) { return e.same_server(entry); })) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

// Keeps chats with users of the same name apart by server, as in "ann @ Home".
std::string remote_chat_key(const std::string& user, const std::string& server) { return user + " @ " + server; }

}  // namespace pellix
