// The modal dialogs that are open right now, innermost last.
//
// A session can end (a ban, logout, exit) while a box or dialog of one of its
// windows runs its own event loop further down the stack; deleting the
// window under it crashes when the dialog returns. The session's end closes
// every open modal first and goes on once they have all returned.
// GUI thread only.
#pragma once

#include <cstddef>
#include <functional>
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
    // Ends them all, innermost first (waits included). They return once the
    // event loop of the current call has unwound.
    static void end_all();
};

// A modal wait that is not a dialog's ShowModal (a progress box running an
// event loop of its own): counted with the open dialogs while it lives, and
// ended like them by calling `end`, which must make the wait return soon.
class ModalWait {
public:
    explicit ModalWait(std::function<void()> end);
    ~ModalWait();
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

private:
    friend class ModalDialogs;
    std::function<void()> end_;
};

}  // namespace pellix
