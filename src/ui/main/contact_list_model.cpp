#include "ui/main/contact_list_model.h"

#include "config/values.h"
#include "protocol/messages.h"
#include "ui/chat/links.h"
#include "ui/main/text_fold.h"
#include "ui/shown_text.h"

#include <algorithm>
#include <numeric>

namespace pellix {
namespace {

constexpr std::string_view kAdminMark = " (Admin)";

bool starts_with_offline(const std::string& status) { return status.rfind("offline", 0) == 0; }

}  // namespace

std::string contact_row_status(const ContactRecord& record) {
    std::string status = (record.online && record.blocked == 0) ? record.status_text : "offline";
    if (record.is_admin) status += kAdminMark;
    return status;
}

std::string contact_row_text(const ContactRow& row, std::int64_t unread) {
    std::string text;
    const std::string user = shown_inline(row.user);
    text.reserve(user.size() * 2 + row.status.size() + 40);
    text += user;
    text += "  |  ";
    text += shown_inline(row.status);
    if (unread > 0) {
        text += "  |  ";
        text += user;
        text += " has ";
        text += std::to_string(unread);
        text += unread == 1 ? " new message" : " new messages";
    }
    return text;
}

ContactListModel::ContactListModel() { _apply_search_filter(); }

ContactRow* ContactListModel::find_row(const std::string& user) {
    auto it = row_index_.find(user);
    return it == row_index_.end() ? nullptr : &rows_[it->second];
}

void ContactListModel::index_rows() {
    row_index_.clear();
    row_index_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) row_index_.emplace(rows_[i].user, i);
}

void ContactListModel::set_rows(std::vector<ContactRow> rows) {
    rows_ = std::move(rows);
    folded_.clear();
    folded_.reserve(rows_.size());
    for (const auto& row : rows_) folded_.push_back(unicode_lower(row.user));
    index_rows();
}

void ContactListModel::append_row(ContactRow row) {
    folded_.push_back(unicode_lower(row.user));
    row_index_.emplace(row.user, rows_.size());
    rows_.push_back(std::move(row));
}

void ContactListModel::refresh_row(const std::string& user) {
    auto shown = shown_index_.find(user);
    const ContactRow* row = find_row(user);
    if (shown == shown_index_.end() || !row) return;
    std::string text = contact_row_text(*row, unread_count(user));
    std::string& current = view_.rows[shown->second];
    if (text == current) return;
    current = std::move(text);
    if (!change_.rows_changed) change_.changed_rows.push_back(shown->second);
}

bool ContactListModel::load_contacts(const Json& contacts) {
    std::vector<ContactRow> rows;
    std::map<std::string, size_t> position;
    std::map<std::string, std::int64_t> states;
    if (contacts.is_array()) {
        for (const auto& item : contacts) {
            auto record = read_contact_record(item);
            if (!record) continue;
            ContactRow row{record->user, contact_row_status(*record), record->blocked};
            states[record->user] = record->blocked;
            auto [it, inserted] = position.emplace(record->user, rows.size());
            if (inserted) {
                rows.push_back(std::move(row));
            } else {
                rows[it->second] = std::move(row);
            }
        }
    }
    contact_states_ = std::move(states);
    set_rows(std::move(rows));
    _apply_search_filter();
    if (rows_.empty() && !empty_prompt_shown_) {
        empty_prompt_shown_ = true;
        return true;
    }
    return false;
}

std::optional<PresenceAlert> ContactListModel::update_contact_status(const std::string& user, bool online,
                                                                     const std::optional<std::string>& status_text) {
    bool was_online = false;
    bool moves = false;
    if (ContactRow* row = find_row(user)) {
        was_online = !starts_with_offline(row->status);
        bool was_admin = row->status.find("(Admin)") != std::string::npos;
        std::string status;
        if (!online) {
            status = "offline";
        } else if (status_text && !status_text->empty()) {
            status = *status_text;
        } else {
            status = "online";
        }
        if (was_admin) status += kAdminMark;
        // Only the status order moves a row whose status changed, and only
        // between online and offline.
        moves = order_ == Order::Status && starts_with_offline(status) == was_online;
        row->status = std::move(status);
    }
    if (!moves) {
        refresh_row(user);
    } else if (!place_row(user)) {
        _apply_search_filter();
    }
    if (online && !was_online)
        return PresenceAlert{"contact_online.wav", "Contact online", shown_inline(user) + " has come online.", true};
    if (!online && was_online)
        return PresenceAlert{"contact_offline.wav", "Contact offline", shown_inline(user) + " has gone offline.", false};
    return std::nullopt;
}

void ContactListModel::on_admin_status_change(const std::string& user, bool is_admin) {
    if (ContactRow* row = find_row(user)) {
        std::string& status = row->status;
        for (size_t at; (at = status.find(kAdminMark)) != std::string::npos;) status.erase(at, kAdminMark.size());
        if (is_admin) status += kAdminMark;
    }
    refresh_row(user);
}

void ContactListModel::on_add_contact_success(const ContactRecord& record) {
    contact_states_[record.user] = record.blocked;
    std::string status = contact_row_status(record);
    if (ContactRow* row = find_row(record.user)) {
        // A contact already listed keeps its place unless the status order
        // moves it between online and offline: only its row is redrawn.
        const bool moves = order_ == Order::Status && starts_with_offline(status) != starts_with_offline(row->status);
        row->status = std::move(status);
        row->blocked = record.blocked;
        if (!moves) {
            refresh_row(record.user);
            return;
        }
    } else {
        append_row(ContactRow{record.user, std::move(status), record.blocked});
    }
    if (!place_row(record.user)) _apply_search_filter();
}

std::optional<ContactRequest> ContactListModel::delete_request() const {
    auto name = _selected_contact_name();
    if (!name || !contact_states_.contains(*name)) return std::nullopt;
    return ContactRequest{*name, msg::delete_contact(*name)};
}

std::optional<ContactRequest> ContactListModel::block_toggle_request() const {
    auto name = _selected_contact_name();
    if (!name) return std::nullopt;
    auto it = contact_states_.find(*name);
    bool blocked = it != contact_states_.end() && it->second == 1;
    return ContactRequest{*name, blocked ? msg::unblock_contact(*name) : msg::block_contact(*name)};
}

void ContactListModel::apply_delete(const std::string& user) {
    contact_states_.erase(user);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].user == user) {
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
            folded_.erase(folded_.begin() + static_cast<std::ptrdiff_t>(i));
            index_rows();
            break;
        }
    }
    _apply_search_filter();
}

void ContactListModel::apply_block_toggle(const std::string& user) {
    auto it = contact_states_.find(user);
    std::int64_t now = (it != contact_states_.end() && it->second == 1) ? 0 : 1;
    contact_states_[user] = now;
    if (ContactRow* row = find_row(user)) row->blocked = now;
    _apply_search_filter();
}

void ContactListModel::_mark_unread(const std::string& user) {
    ++unread_counts_[user];
    refresh_row(user);
}

void ContactListModel::_clear_unread(const std::string& user) {
    if (unread_counts_.erase(user) > 0) refresh_row(user);
}

std::int64_t ContactListModel::unread_count(const std::string& user) const {
    auto it = unread_counts_.find(user);
    return it == unread_counts_.end() ? 0 : it->second;
}

void ContactListModel::set_search_text(std::string_view text) {
    query_ = unicode_lower(trim_text(text));
    _apply_search_filter();
}

void ContactListModel::_set_sort_mode(const std::string& mode) {
    sort_mode_ = mode;
    order_ = mode == "name_desc" ? Order::NameDesc : mode == "status" ? Order::Status : Order::NameAsc;
    _apply_search_filter();
}

bool ContactListModel::row_before(size_t a, size_t b) const {
    if (order_ == Order::Status) {
        const bool offline_a = starts_with_offline(rows_[a].status);
        if (offline_a != starts_with_offline(rows_[b].status)) return !offline_a;
    }
    // Equal names keep the order the server listed them in.
    const int by_name = folded_[a].compare(folded_[b]);
    if (by_name != 0) return order_ == Order::NameDesc ? by_name > 0 : by_name < 0;
    return a < b;
}

void ContactListModel::note_edit(ContactRowEdit edit) {
    if (change_.rows_changed) return;
    // Rows changed before this edit keep their place in the edited list.
    auto& changed = change_.changed_rows;
    if (edit.removed != ContactRowEdit::npos) {
        std::erase(changed, edit.removed);
        for (size_t& i : changed) i -= i > edit.removed ? 1 : 0;
    }
    if (edit.inserted != ContactRowEdit::npos) {
        for (size_t& i : changed) i += i >= edit.inserted ? 1 : 0;
        changed.push_back(edit.inserted);
    }
    change_.edits.push_back(edit);
    // Past a few edits before the window draws them, one refill is cheaper.
    constexpr size_t kMaxEdits = 16;
    if (change_.edits.size() > kMaxEdits) {
        change_.rows_changed = true;
        change_.edits.clear();
        changed.clear();
    }
}

bool ContactListModel::place_row(const std::string& user) {
    auto found = row_index_.find(user);
    if (found == row_index_.end()) return true;
    const size_t index = found->second;
    const bool show = query_.empty() || folded_[index].find(query_) != std::string::npos;
    auto shown = shown_index_.find(user);
    const bool was_shown = shown != shown_index_.end();
    const bool placeholder = view_.display_map.size() == 1 && !view_.display_map.front();
    if (!show && !was_shown) return true;
    if ((show && placeholder) || (!show && view_.rows.size() == 1)) return false;

    const std::optional<std::string> kept = _selected_contact_name();
    ContactRowEdit edit;
    std::string old_text;
    if (was_shown) {
        edit.removed = shown->second;
        old_text = std::move(view_.rows[edit.removed]);
        view_.rows.erase(view_.rows.begin() + static_cast<std::ptrdiff_t>(edit.removed));
        view_.display_map.erase(view_.display_map.begin() + static_cast<std::ptrdiff_t>(edit.removed));
        shown_index_.erase(shown);
    }
    if (show) {
        // The view is sorted: the row goes before the first row that does
        // not come before it.
        size_t low = 0, high = view_.display_map.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (row_before(row_index_.at(*view_.display_map[mid]), index)) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        edit.inserted = low;
        view_.rows.insert(view_.rows.begin() + static_cast<std::ptrdiff_t>(low),
                          contact_row_text(rows_[index], unread_count(user)));
        view_.display_map.insert(view_.display_map.begin() + static_cast<std::ptrdiff_t>(low), user);
    }
    // Only the rows between the two places moved.
    const size_t first = std::min(edit.removed, edit.inserted);
    const size_t last = edit.removed != ContactRowEdit::npos && edit.inserted != ContactRowEdit::npos
                            ? std::max(edit.removed, edit.inserted)
                            : view_.display_map.size() - 1;
    for (size_t i = first; i <= last && i < view_.display_map.size(); ++i) shown_index_[*view_.display_map[i]] = i;

    if (edit.removed == edit.inserted) {
        // Back in its own place: only its text may have changed.
        if (view_.rows[edit.inserted] != old_text && !change_.rows_changed)
            change_.changed_rows.push_back(edit.inserted);
    } else {
        note_edit(edit);
    }

    const int selection = shown_row_or_first(kept);
    if (selection != view_.selection) {
        view_.selection = selection;
        change_.selection_changed = true;
    }
    return true;
}

int ContactListModel::shown_row_or_first(const std::optional<std::string>& user) const {
    if (user) {
        auto at = shown_index_.find(*user);
        if (at != shown_index_.end()) return static_cast<int>(at->second);
    }
    return 0;
}

void ContactListModel::_apply_search_filter() {
    std::optional<std::string> kept = _selected_contact_name();

    std::vector<size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row_before(a, b); });

    ContactListView next;
    next.rows.reserve(order.size());
    next.display_map.reserve(order.size());
    shown_index_.clear();
    for (size_t i : order) {
        if (!query_.empty() && folded_[i].find(query_) == std::string::npos) continue;
        const ContactRow& row = rows_[i];
        shown_index_.emplace(row.user, next.rows.size());
        next.rows.push_back(contact_row_text(row, unread_count(row.user)));
        next.display_map.emplace_back(row.user);
    }
    if (next.rows.empty()) {
        next.rows.emplace_back(CONTACT_LIST_PLACEHOLDER);
        next.display_map.emplace_back(std::nullopt);
        next.selection = -1;
    } else {
        next.selection = shown_row_or_first(kept);
    }

    if (next.rows != view_.rows) {
        change_.rows_changed = true;
        change_.edits.clear();
        change_.changed_rows.clear();
    }
    if (next.selection != view_.selection) change_.selection_changed = true;
    view_ = std::move(next);
}

ContactListChange ContactListModel::take_change() {
    ContactListChange c = change_;
    change_ = {};
    return c;
}

void ContactListModel::select(int row) { view_.selection = row < 0 ? -1 : row; }

std::optional<std::string> ContactListModel::_selected_contact_name() const {
    if (view_.selection < 0 || static_cast<size_t>(view_.selection) >= view_.display_map.size()) return std::nullopt;
    return view_.display_map[static_cast<size_t>(view_.selection)];
}

bool ContactListModel::contact_selected() const {
    auto name = _selected_contact_name();
    return name && contact_states_.contains(*name);
}

ContactButtonStates ContactListModel::button_states() const {
    ContactButtonStates s;
    auto name = _selected_contact_name();
    if (!name || !contact_states_.contains(*name)) return s;
    s.enabled = true;
    // The name is text on the button, never a mnemonic of its own.
    std::string shown;
    for (char c : shown_inline(*name, kShownNameChars)) shown += c == '&' ? std::string("&&") : std::string(1, c);
    s.start_chat = "&Start Chat with " + shown;
    s.send_file = "Send &File to " + shown;
    s.delete_contact = "&Delete " + shown;
    s.block = (contact_states_.at(*name) == 1 ? "Un&block " : "&Block ") + shown;
    return s;
}

ContactContextMenuState ContactListModel::context_menu_select(std::optional<int> row_at_mouse) {
    if (row_at_mouse && *row_at_mouse >= 0 && static_cast<size_t>(*row_at_mouse) < view_.rows.size()) {
        view_.selection = *row_at_mouse;
    }
    if (view_.selection < 0 && !view_.rows.empty()) view_.selection = 0;
    auto name = _selected_contact_name();
    ContactContextMenuState s;
    s.start_chat = name.has_value();
    s.block = name && contact_states_.contains(*name);
    return s;
}

ContactAction ContactListModel::start_chat_action() const {
    auto name = _selected_contact_name();
    if (!name) return {rows_.empty() ? ContactAction::Kind::ShowEmptyListPrompt : ContactAction::Kind::None, {}};
    return {ContactAction::Kind::StartChat, *name};
}

ContactAction ContactListModel::on_contact_activated() const {
    if (view_.selection < 0) return {};
    auto name = _selected_contact_name();
    if (!name || !contact_states_.contains(*name)) return {ContactAction::Kind::ShowEmptyListPrompt, {}};
    for (const auto& row : rows_) {
        if (row.user != *name) continue;
        auto links = extract_urls(row.status);
        if (!links.empty()) return {ContactAction::Kind::OpenLink, links.front()};
        break;
    }
    return start_chat_action();
}

}  // namespace pellix
