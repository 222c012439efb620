/*
 * Lets the user edit a list of servers through a list box and four text fields. The dialog owns a
 * model holding the entries, and each button passes the field texts or the selected index to it,
 * then rebuilds the list box from the model's lines. Rows and model entries share the same order,
 * so a row index is used directly as an entry index. Selecting a row copies that entry into the
 * fields, and edits reach the model only through the add button. The caller reads the result from
 * the getters after the dialog ends.
 */
#include "ui/account/server_manager_dialog.h"

#include "platform/accessibility.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"

#include <wx/wx.h>

namespace pellix {

ServerManagerDialog::ServerManagerDialog(wxWindow* parent, const std::vector<ServerEntry>& entries,
                                         const std::string& primary_server_name)
    : wxDialog(parent, wxID_ANY, "Server Manager", wxDefaultPosition, wxSize(520, 360),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(entries, primary_server_name) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    set_accessible_name(list_, "Servers");
    root->Add(list_, 1, wxEXPAND | wxALL, 8);

    // Two rows of four columns hold label and field pairs, filled from left to right. Columns 1
    // and 3 are the text fields, so only they take up extra width.
    auto* form = new wxFlexGridSizer(2, 4, 6, 6);
    form->AddGrowableCol(1, 1);
    form->AddGrowableCol(3, 1);
    // Adds one label and its text field to the grid and returns the field. The order of the calls
    // below sets both the grid position and the tab order.
    auto field = [&](const char* label, const wxString& value) {
        form->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* text = new wxTextCtrl(this, wxID_ANY, value);
        set_accessible_name(text, wxString(label));
        form->Add(text, 1, wxEXPAND);
        return text;
    };
    name_ = field("Name", "");
    host_ = field("Host", "");
    port_ = field("Port", "2005");
    cafile_ = field("CA file (optional)", "");
    root->Add(form, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(this, wxID_ANY, "&Add / Update");
    auto* remove = new wxButton(this, wxID_ANY, "&Delete");
    auto* primary = new wxButton(this, wxID_ANY, "Set &Primary");
    auto* done = new wxButton(this, wxID_OK, "D&one");
    buttons->Add(add, 0, wxRIGHT, 6);
    buttons->Add(remove, 0, wxRIGHT, 6);
    buttons->Add(primary, 0);
    buttons->AddStretchSpacer();
    buttons->Add(done, 0);
    root->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizer(root);

    list_->Bind(wxEVT_LISTBOX, &ServerManagerDialog::on_select, this);
    add->Bind(wxEVT_BUTTON, &ServerManagerDialog::on_add_or_update, this);
    remove->Bind(wxEVT_BUTTON, &ServerManagerDialog::on_delete, this);
    primary->Bind(wxEVT_BUTTON, &ServerManagerDialog::on_set_primary, this);
    // The form starts empty: selecting a line fills it.
    redraw(-1);
    fit_to_layout(this);
    bind_help_key(this, "login");

    // Only "Done" keeps the edits: Escape and the title bar's close button
    // end the dialog cancelled instead of pressing it.
    SetEscapeId(wxID_NONE);
    // With no escape id set, the dialog does not act on Escape by itself, so the hook closes it.
    // Escape with a modifier and all other keys are skipped, or the fields and buttons would not
    // receive them.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == 0) {
            Close();
            return;
        }
        event.Skip();
    });
}

// Rebuilds all rows from the model. Clearing loses the selection, so the caller names the row to
// select; -1 or an index past the end leaves none. Selecting from code sends no list event, so
// on_select does not run and the fields keep their text.
void ServerManagerDialog::redraw(int select) {
    list_->Clear();
    for (const auto& line : model_.lines()) list_->Append(wxString::FromUTF8(line));
    if (select >= 0 && select < static_cast<int>(list_->GetCount())) list_->SetSelection(select);
}

void ServerManagerDialog::on_select(wxCommandEvent&) {
    int index = list_->GetSelection();
    if (index == wxNOT_FOUND) return;
    auto form = model_.form_for(static_cast<size_t>(index));
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    name_->ChangeValue(wxString::FromUTF8(form.name));
    host_->ChangeValue(wxString::FromUTF8(form.host));
    port_->ChangeValue(wxString::FromUTF8(form.port));
    cafile_->ChangeValue(wxString::FromUTF8(form.cafile));
}

void ServerManagerDialog::on_add_or_update(wxCommandEvent&) {
    // The fields go over in the order of Form: name, host, port, CA file. A refusal returns before
    // the redraw, so the typed text stays for correction.
    auto error = model_.add_or_update({name_->GetValue().utf8_string(), host_->GetValue().utf8_string(),
                                       port_->GetValue().utf8_string(), cafile_->GetValue().utf8_string()});
    if (error) {
        wxMessageBox(wxString::FromUTF8(*error), "Validation Error", wxOK | wxICON_ERROR, this);
        return;
    }
    // Keep the added or updated entry selected.
    std::string typed = name_->GetValue().Strip(wxString::both).Lower().utf8_string();
    int select = -1;
    for (size_t i = 0; i < model_.entries().size(); ++i) {
        if (wxString::FromUTF8(model_.entries()[i].name).Lower().utf8_string() == typed) select = static_cast<int>(i);
    }
    redraw(select);
}

void ServerManagerDialog::on_delete(wxCommandEvent&) {
    int index = list_->GetSelection();
    if (index == wxNOT_FOUND) return;
    model_.remove(static_cast<size_t>(index));
    // Selects the row that moved into the gap, or the new last one: deleting index 2 of three rows
    // gives min(2, 1) = 1. Deleting the only row gives -1, which selects nothing.
    redraw(std::min(index, static_cast<int>(model_.entries().size()) - 1));
}

void ServerManagerDialog::on_set_primary(wxCommandEvent&) {
    int index = list_->GetSelection();
    if (index == wxNOT_FOUND) return;
    model_.set_primary(static_cast<size_t>(index));
    // Marking a primary does not reorder the entries, so the same index is still the same server.
    redraw(index);
}

}  // namespace pellix
