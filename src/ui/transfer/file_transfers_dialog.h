// "File Transfers": every file sent or received since the program started,
// newest first, with buttons that open a listed file or its folder. Works
// on a copy of the history taken when it opens. GUI thread only.
#pragma once

#include "ui/transfer/transfer_model.h"

#include <wx/dialog.h>

#include <functional>
#include <vector>

class wxButton;
class wxDataViewListCtrl;

namespace pellix {

class FileTransfersDialog : public wxDialog {
public:
    // `open` opens a file or folder with the desktop's default application.
    FileTransfersDialog(wxWindow* parent, std::vector<TransferRecord> history,
                        std::function<void(const std::string&)> open);

    void on_open_file();
    void on_open_folder();
    // The trimmed "Path" text of the selected row; empty without a selection.
    std::string selected_path() const;
    void update_buttons();

    wxDataViewListCtrl* list() const { return list_; }
    wxButton* open_file_button() const { return open_file_; }
    wxButton* open_folder_button() const { return open_folder_; }

private:
    std::vector<TransferRecord> rows_;  // newest first
    std::function<void(const std::string&)> open_;
    wxDataViewListCtrl* list_ = nullptr;
    wxButton* open_file_ = nullptr;
    wxButton* open_folder_ = nullptr;
};

}  // namespace pellix
