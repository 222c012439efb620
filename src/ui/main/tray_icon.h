// The tray icon shown while the main window is hidden: double click or
// "&Restore" brings the windows back, "E&xit" ends the program.
#pragma once

#include <wx/taskbar.h>

#include <functional>

namespace pellix {

class PellixTaskBarIcon : public wxTaskBarIcon {
public:
    PellixTaskBarIcon(std::function<void()> restore, std::function<void()> exit);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    std::function<void()> restore_;
    std::function<void()> exit_;
};

}  // namespace pellix
