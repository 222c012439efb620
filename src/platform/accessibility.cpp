#include "platform/accessibility.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace pellix {
namespace {

#ifdef __WXGTK__
AtkObject* accessible_of(wxWindow* window) {
    if (!window) return nullptr;
    GtkWidget* widget = window->GetHandle();
    // Scrolled controls (list boxes) keep the real widget inside.
    if (widget && GTK_IS_SCROLLED_WINDOW(widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child) widget = child;
    }
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}
#endif

}  // namespace

void set_accessible_name(wxWindow* window, const wxString& name) {
#ifdef __WXGTK__
    if (AtkObject* acc = accessible_of(window)) atk_object_set_name(acc, name.utf8_str());
#else
    if (window) window->SetName(name);
#endif
}

void set_accessible_description(wxWindow* window, const wxString& description) {
#ifdef __WXGTK__
    if (AtkObject* acc = accessible_of(window)) atk_object_set_description(acc, description.utf8_str());
#else
    if (window) window->SetHelpText(description);
#endif
}

}  // namespace pellix
