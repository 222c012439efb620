/*
 * Shows a finished string in a resizable dialog with a Close button; the text is set once, at
 * construction, and F1 and Escape are handled ahead of the focused control.
 */
#include "ui/main/server_info_dialog.h"

#include "platform/accessibility.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"

#include <wx/wx.h>

namespace pellix {

ServerInfoDialog::ServerInfoDialog(wxWindow* parent, const wxString& text)
    : wxDialog(parent, wxID_ANY, "Server Information", wxDefaultPosition, wxSize(560, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* view = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY);
    view->SetToolTip("Server details view. Read-only information about the connected server.");
    set_accessible_name(view, "Server Information");
    root->Add(view, 1, wxEXPAND | wxALL, 8);
    // With wxID_OK the dialog's built-in handling closes it, so the button needs no handler.
    auto* close = new wxButton(this, wxID_OK, "&Close");
    root->Add(close, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
    SetSizer(root);
    SetEscapeId(wxID_OK);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == 0) {
            open_help_docs_for_context("server_info", this);
            return;
        }
        if (event.GetKeyCode() == WXK_ESCAPE) {
            // EndModal requires that the dialog was opened with ShowModal.
            EndModal(wxID_OK);
            return;
        }
        // Without Skip, Tab, the arrows and the copy shortcut would never reach the text view.
        event.Skip();
    });
    fit_to_layout(this);
    view->SetFocus();
}

}  // namespace pellix
