// A stand-in for a desktop panel's notification area: the window tests
// claim (or give up) the X11 system tray selection, so the program finds a
// tray the way it would under a desktop with a panel. Nothing is embedded.
#pragma once

namespace pellix::test {

// True when this process now owns the tray selection of the default screen.
bool claim_system_tray();
void release_system_tray();

}  // namespace pellix::test
