#include "ui/transfer/file_transfers_dialog.h"

#include "platform/accessibility.h"
#include "ui/chat/timestamps.h"

#include <wx/listctrl.h>
#include <wx/wx.h>

namespace pellix {
namespace {

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

FileTransfersDialog::FileTransfersDialog(wxWindow* parent, std::vector<TransferRecord> history,
                                         std::function<void(const std::string&)> open)
    : wxDialog(parent, wxID_ANY, "File Transfers", wxDefaultPosition, wxSize(760, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      rows_(history.rbegin(), history.rend()),
      open_(std::move(open)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    set_accessible_name(list_, "File transfers");
    list_->SetToolTip("Files sent and received since the program started, newest first.");
    const std::pair<const char*, int> columns[] = {{"Time", 170}, {"Direction", 80}, {"User", 130},
                                                   {"File", 160}, {"Status", 90},    {"Path", 260}};
    for (int c = 0; c < 6; ++c) list_->InsertColumn(c, columns[c].first, wxLIST_FORMAT_LEFT, columns[c].second);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& r = rows_[i];
        long row = list_->InsertItem(static_cast<long>(i), utf8(r.time.empty() ? "" : format_timestamp(Json(r.time))));
        list_->SetItem(row, 1, utf8(r.direction));
        list_->SetItem(row, 2, utf8(r.user));
        list_->SetItem(row, 3, utf8(r.filename));
        list_->SetItem(row, 4, utf8(r.status));
        list_->SetItem(row, 5, utf8(r.path));
    }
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
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { update_buttons(); });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { update_buttons(); });
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { on_open_file(); });
    SetEscapeId(wxID_CLOSE);
    update_buttons();
    list_->SetFocus();
    if (list_->GetItemCount() > 0) list_->SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

std::string FileTransfersDialog::selected_path() const {
    long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) return {};
    std::string path = list_->GetItemText(row, 5).utf8_string();
    auto first = path.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return path.substr(first, path.find_last_not_of(" \t\r\n") - first + 1);
}

void FileTransfersDialog::update_buttons() {
    TransferOpenState state = transfer_open_state(selected_path());
    open_file_->Enable(state.open_file);
    open_folder_->Enable(state.open_folder);
}

void FileTransfersDialog::on_open_file() {
    std::string path = selected_path();
    if (transfer_open_state(path).open_file && open_) open_(path);
}

void FileTransfersDialog::on_open_folder() {
    if (auto folder = folder_to_open(selected_path()); folder && open_) open_(folder->string());
}

}  // namespace pellix
