// The server manager's working copy of the server list: what the dialog
// shows and how its buttons change the list. No window code.
#pragma once

#include "config/server_entry.h"

#include <optional>
#include <string>
#include <vector>

namespace pellix {

class ServerManagerModel {
public:
    ServerManagerModel(const std::vector<ServerEntry>& entries, const std::string& primary_server_name);

    // One line per entry: "{name}{mark}  |  {host}:{port}".
    std::vector<std::string> lines() const;

    struct Form {
        std::string name, host, port, cafile;
    };
    Form form_for(size_t index) const;

    // "Add / Update": returns the refusal text (shown as "Validation Error"),
    // or nullopt when the list changed.
    std::optional<std::string> add_or_update(const Form& form);
    void remove(size_t index);
    void set_primary(size_t index);

    const std::vector<ServerEntry>& entries() const { return entries_; }
    const std::string& primary_server_name() const { return primary_server_name_; }

    // The results handed back: the list de-duplicated, and the primary name
    // when an entry still has it (else the first entry's, else empty).
    std::vector<ServerEntry> get_entries() const;
    std::string get_primary_server_name() const;

private:
    std::vector<ServerEntry> entries_;
    std::string primary_server_name_;
};

}  // namespace pellix
