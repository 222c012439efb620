// The modal dialogs that are open right now, innermost last.
//
// A session can end (a ban, logout, exit) while a box or dialog of one of its
// windows runs its own event loop further down the stack; deleting the
// window under it crashes when the dialog returns. The session's end closes
// every open modal first and goes on once they have all returned.
// GUI thread only.
#pragma once

#include <cstddef>
#include <vector>

class wxDialog;

namespace pellix {

class ModalDialogs {
public:
    // Starts tracking; called once at start-up (later calls do nothing).
    static void install();
    static std::size_t count();
    static std::vector<wxDialog*> open();
    // Ends one open modal dialog as if cancelled: wx's own dialogs, and the
    // toolkit's native message boxes.
    static void end(wxDialog* dialog, int code);
    // Ends them all, innermost first. They return once the event loop of
    // the current call has unwound.
    static void end_all();
};

}  // namespace pellix
