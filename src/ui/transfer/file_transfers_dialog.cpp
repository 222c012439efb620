/*
 * Builds a modal table of transfers and opens the chosen entry or its folder. The constructor
 * fills the list once; from then on the selected row's "Path" cell is what the buttons and the
 * open actions both read. A selection change runs update_buttons, which asks transfer_open_state
 * what the path allows, while a button or an activated row ends in the open_ callback. The opening
 * itself is left to that callback.
 */
#include "ui/transfer/file_transfers_dialog.h"

#include "platform/accessibility.h"
#include "ui/chat/timestamps.h"
#include "ui/help/help_window.h"
#include "ui/transfer/transfer_model.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/dataview.h>
#include <wx/wx.h>

namespace pellix {
namespace {

}  // namespace

FileTransfersDialog::FileTransfersDialog(wxWindow* parent, std::vector<TransferRecord> history,
                                         std::function<void(const std::string&)> open)
    : wxDialog(parent, wxID_ANY, "File Transfers", wxDefaultPosition, wxSize(760, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      rows_(history.rbegin(), history.rend()),
      open_(std::move(open)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    // A native list: a screen reader reads its rows and cells.
    list_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_ROW_LINES);
    set_accessible_name(list_, "File transfers");
    list_->SetToolTip("Files sent and received since the program started, newest first.");
    // The column order is tied to selected_path, which reads the path from column 5, and to the
    // field order of the rows below.
    const std::pair<const char*, int> columns[] = {{"Time", 170}, {"Direction", 80}, {"User", 130},
                                                   {"File", 160}, {"Status", 90},    {"Path", 260}};
    for (const auto& [title, width] : columns)
        list_->AppendTextColumn(title, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    for (const auto& r : rows_) {
        wxVector<wxVariant> row;
        // An empty time stays an empty cell and is not passed to format_timestamp.
        row.push_back(utf8(r.time.empty() ? "" : format_timestamp(Json(r.time))));
        for (const std::string* field : {&r.direction, &r.user, &r.filename, &r.status, &r.path})
            row.push_back(utf8(*field));
        list_->AppendItem(row);
    }
    // However small the window, the list keeps room for its header and a few rows.
    list_->SetMinSize(wxSize(-1, FromDIP(120)));
    root->Add(list_, 1, wxEXPAND | wxALL, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    open_file_ = new wxButton(this, wxID_ANY, "Open &File");
    open_folder_ = new wxButton(this, wxID_ANY, "Open F&older");
    auto* close = new wxButton(this, wxID_CLOSE, "&Close");
    buttons->Add(open_file_, 0, wxRIGHT, 5);
    buttons->Add(open_folder_, 0);
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    root->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(root);

    open_file_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_open_file(); });
    open_folder_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_open_folder(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); });
    list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { update_buttons(); });
    list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { on_open_file(); });
    // Escape acts as the Close button, whose handler calls EndModal, so the dialog has to be run
    // with ShowModal.
    SetEscapeId(wxID_CLOSE);
    // Sets the buttons for the opening state, before any selection event has arrived.
    update_buttons();
    fit_to_layout(this);
    bind_help_key(this, "main");
    list_->SetFocus();
}

std::string FileTransfersDialog::selected_path() const {
    int row = list_->GetSelectedRow();
    if (row == wxNOT_FOUND) return {};
    std::string path = list_->GetTextValue(static_cast<unsigned>(row), 5).utf8_string();
    auto first = path.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For " /a/b " first is 1 and the last kept character is at 4, so 4 characters remain: "/a/b".
    return path.substr(first, path.find_last_not_of(" \t\r\n") - first + 1);
}

void FileTransfersDialog::update_buttons() {
    TransferOpenState state = transfer_open_state(selected_path());
    open_file_->Enable(state.open_file);
    open_folder_->Enable(state.open_folder);
}

void FileTransfersDialog::on_open_file() {
    std::string path = selected_path();
    // Activating a row gets here without passing the button, so the state is tested again. An
    // empty callback is tested too, since calling it would throw.
    if (!transfer_open_state(path).open_file || !open_) return;
    // A program or script is never started from here: its folder opens
    // instead, as for a received one that was not opened automatically.
    if (may_auto_open(path)) {
        open_(path);
    } else if (auto folder = folder_to_open(path)) {
        open_(folder->string());
    }
}

void FileTransfersDialog::on_open_folder() {
    // No selection gives an empty path; nothing opens unless folder_to_open returns a folder.
    if (auto folder = folder_to_open(selected_path()); folder && open_) open_(folder->string());
}

}  // namespace pellix
