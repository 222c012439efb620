/*
 * Keeps an editable list of servers and the name of the primary one. Entries are normalised on the
 * way in, both from the constructor and from the form, and the primary is held by name, not by
 * index. Operations that can drop or rename an entry therefore have to bring that name up to date.
 * The getters that hand back results de-duplicate once more and choose the primary from that same
 * list.
 */
#include "ui/account/server_manager_model.h"

#include "config/values.h"

#include <algorithm>

namespace pellix {

ServerManagerModel::ServerManagerModel(const std::vector<ServerEntry>& entries, const std::string& primary) {
    for (const auto& e : entries) entries_.push_back(normalize_server_entry(e));
    // An unknown primary name falls back to the first entry. With no entries the name stays empty.
    if (has_server_named(entries_, primary))
        primary_server_name_ = primary;
    else if (!entries_.empty())
        primary_server_name_ = entries_.front().name;
}

std::vector<std::string> ServerManagerModel::lines() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        std::string mark = e.name == primary_server_name_ ? " [Primary]" : "";
        out.push_back(e.name + mark + "  |  " + e.host + ":" + std::to_string(e.port));
    }
    return out;
}

ServerManagerModel::Form ServerManagerModel::form_for(size_t index) const {
    // An index past the end gives a form with all fields empty, the port included.
    if (index >= entries_.size()) return {};
    const auto& e = entries_[index];
    return {e.name, e.host, std::to_string(e.port), e.cafile};
}

std::optional<std::string> ServerManagerModel::add_or_update(const Form& form) {
    std::string name = trim_text(form.name), host = trim_text(form.host), cafile = trim_text(form.cafile);
    std::string port_text = trim_text(form.port);
    // A blank port means 2005. Both checks below return before the list is touched, so a refused
    // form changes nothing.
    if (port_text.empty()) port_text = "2005";
    if (name.empty() || host.empty()) return "Name and host are required.";
    auto port = parse_whole_number(port_text);
    if (!port) return "Port must be a valid number.";
    Json record = Json::object();
    record["name"] = name;
    record["host"] = host;
    record["port"] = *port;
    record["cafile"] = cafile;
    ServerEntry entry = normalize_server_entry(record);
    // Names match without regard to ASCII letter case, so "HOME" replaces an existing "Home" at
    // its place in the list instead of adding a second entry.
    std::string wanted = lower_ascii(name);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ServerEntry& e) { return lower_ascii(e.name) == wanted; });
    if (it != entries_.end()) {
        // The primary name follows a rename in letter case.
        if (it->name == primary_server_name_) primary_server_name_ = entry.name;
        *it = entry;
    } else {
        entries_.push_back(entry);
    }
    entries_ = dedupe_server_entries(entries_);
    // Removing duplicates may have taken away the entry that carried the primary name, so the name
    // is checked again.
    if (!has_server_named(entries_, primary_server_name_) && !entries_.empty()) primary_server_name_ = entries_.front().name;
    return std::nullopt;
}

void ServerManagerModel::remove(size_t index) {
    if (index >= entries_.size()) return;
    // Must be read before the erase, after which the index refers to the next entry or to none.
    bool was_primary = entries_[index].name == primary_server_name_;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    if (was_primary) primary_server_name_ = entries_.empty() ? std::string() : entries_.front().name;
}

void ServerManagerModel::set_primary(size_t index) {
    if (index < entries_.size()) primary_server_name_ = entries_[index].name;
}

std::vector<ServerEntry> ServerManagerModel::get_entries() const { return dedupe_server_entries(entries_); }

std::string ServerManagerModel::get_primary_server_name() const {
    // The primary is checked against the de-duplicated list, so it names an entry that get_entries
    // also returns.
    auto entries = get_entries();
    if (has_server_named(entries, primary_server_name_)) return primary_server_name_;
    return entries.empty() ? std::string() : entries.front().name;
}

}  // namespace pellix
