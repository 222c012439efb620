/*
 * Connects a notification-area icon's double click and its popup menu to two callbacks handed over
 * at construction.
 */
#include "ui/main/tray_icon.h"

#include <wx/artprov.h>
#include <wx/menu.h>

namespace pellix {

PellixTaskBarIcon::PellixTaskBarIcon(std::function<void()> restore, std::function<void()> exit)
    : restore_(std::move(restore)), exit_(std::move(exit)) {
    wxIcon icon;
    icon.CopyFromBitmap(wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER, wxSize(16, 16)));
    SetIcon(icon, "Pellix Messenger");
    // The actions run after the event that triggered them, since they may
    // destroy this icon.
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { CallAfter(restore_); });
}

// wxWidgets calls this each time the menu is wanted and deletes the returned menu after showing
// it, so a new one is built per call and none is kept as a member.
wxMenu* PellixTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    int restore = menu->Append(wxID_ANY, "&Restore")->GetId();
    int exit = menu->Append(wxID_ANY, "E&xit")->GetId();
    menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { CallAfter(restore_); }, restore);
    menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { CallAfter(exit_); }, exit);
    return menu;
}

}  // namespace pellix
