// The server manager window: edits a copy of the server list. It never
// connects to a server. GUI thread only.
#pragma once

#include "ui/account/server_manager_model.h"

#include <wx/dialog.h>

class wxListBox;
class wxTextCtrl;

namespace pellix {

class ServerManagerDialog : public wxDialog {
public:
    ServerManagerDialog(wxWindow* parent, const std::vector<ServerEntry>& entries,
                        const std::string& primary_server_name);

    std::vector<ServerEntry> get_entries() const { return model_.get_entries(); }
    std::string get_primary_server_name() const { return model_.get_primary_server_name(); }

    ServerManagerModel& model() { return model_; }

    void on_select(wxCommandEvent&);
    void on_add_or_update(wxCommandEvent&);
    void on_delete(wxCommandEvent&);
    void on_set_primary(wxCommandEvent&);

private:
    void redraw(int select);

    ServerManagerModel model_;
    wxListBox* list_ = nullptr;
    wxTextCtrl* name_ = nullptr;
    wxTextCtrl* host_ = nullptr;
    wxTextCtrl* port_ = nullptr;
    wxTextCtrl* cafile_ = nullptr;
};

}  // namespace pellix
