/*
 * Takes and gives up the X11 system tray selection through a display connection and an unmapped
 * owner window, opened on first use and reused by both functions.
 */
#include "system_tray.h"

#include <X11/Xlib.h>

#include <string>

namespace pellix::test {
namespace {

struct Tray {
    Display* display = nullptr;
    Window owner = 0;
    Atom selection = 0;
};

Tray& tray() {
    static Tray t;
    if (!t.display) {
        t.display = XOpenDisplay(nullptr);
        if (!t.display) return t;
        int screen = DefaultScreen(t.display);
        std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        t.selection = XInternAtom(t.display, name.c_str(), False);
        t.owner = XCreateSimpleWindow(t.display, RootWindow(t.display, screen), 0, 0, 1, 1, 0, 0, 0);
    }
    return t;
}

}  // namespace

bool claim_system_tray() {
    Tray& t = tray();
    if (!t.display) return false;
    XSetSelectionOwner(t.display, t.selection, t.owner, CurrentTime);
    XSync(t.display, False);
    // XSetSelectionOwner returns no success of its own, so the owner is read back.
    return XGetSelectionOwner(t.display, t.selection) == t.owner;
}

void release_system_tray() {
    Tray& t = tray();
    if (!t.display) return;
    // Owner 0 is None: the selection is left unowned, while the window stays for another claim.
    XSetSelectionOwner(t.display, t.selection, 0, CurrentTime);
    XSync(t.display, False);
}

}  // namespace pellix::test
