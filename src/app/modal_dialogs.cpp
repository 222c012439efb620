/*
 * Keeps a stack of the modal dialogs now open, fed by a wx modal hook, and a second list of other
 * modal waits that register themselves. Ending them only asks each to return; the entries leave
 * their lists later, as the dialogs exit and the wait objects are destroyed.
 */
#include "app/modal_dialogs.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace pellix {
namespace {

class Tracker : public wxModalDialogHook {
public:
    std::vector<wxDialog*> dialogs;

protected:
    int Enter(wxDialog* dialog) override {
        dialogs.push_back(dialog);
        // wxID_NONE lets the dialog open normally; another value would be taken as its result
        // without showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        auto it = std::find(dialogs.rbegin(), dialogs.rend(), dialog);
        // Erase needs a forward iterator: for [A, B] and dialog B, `it` is rbegin and
        // std::next(it).base() points at B itself.
        if (it != dialogs.rend()) dialogs.erase(std::next(it).base());
    }
};

Tracker* g_tracker = nullptr;
std::vector<ModalWait*> g_waits;

}  // namespace

void ModalDialogs::install() {
    if (g_tracker) return;
    g_tracker = new Tracker;  // lives as long as the process
    g_tracker->Register();
}

std::size_t ModalDialogs::count() { return (g_tracker ? g_tracker->dialogs.size() : 0) + g_waits.size(); }

std::vector<wxDialog*> ModalDialogs::open() { return g_tracker ? g_tracker->dialogs : std::vector<wxDialog*>{}; }

void ModalDialogs::end(wxDialog* dialog, int code) {
    if (!dialog) return;
    if (dialog->IsModal()) {
        dialog->EndModal(code);
        return;
    }
    // Native boxes (message dialogs) run the toolkit's own dialog loop.
    GtkWidget* widget = static_cast<GtkWidget*>(dialog->GetHandle());
    if (widget && GTK_IS_DIALOG(widget)) gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

void ModalDialogs::end_all() {
    auto dialogs = open();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) end(*it, wxID_CANCEL);
    // A copy, because an end function may destroy a wait and so change g_waits during the loop.
    auto waits = g_waits;
    for (auto it = waits.rbegin(); it != waits.rend(); ++it)
        if ((*it)->end_) (*it)->end_();
}

ModalWait::ModalWait(std::function<void()> end) : end_(std::move(end)) { g_waits.push_back(this); }

ModalWait::~ModalWait() { g_waits.erase(std::find(g_waits.begin(), g_waits.end(), this)); }

}  // namespace pellix
