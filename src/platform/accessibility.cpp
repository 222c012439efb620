/*
 * Gives wx windows the names, descriptions and label relations that screen readers ask for, and
 * reads them back. On GTK a window is first resolved to the widget that matters, then to its ATK
 * object, and the setters and getters work on that object. Elsewhere the name and description fall
 * back to wx's own window name and help text, while label relations are neither set nor read.
 * Linking a box title to a control builds on the plain label relation and adds keyboard access
 * through the title's mnemonic letter.
 */
#include "platform/accessibility.h"

#include <wx/control.h>
#include <wx/statbox.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace pellix {
namespace {

#ifdef __WXGTK__
// The result is borrowed from the widget, so callers must not unref it. It is null for a null
// window or one that has no widget.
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

// The widget that takes the focus: scrolled controls keep it inside.
GtkWidget* focus_widget_of(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (widget && GTK_IS_SCROLLED_WINDOW(widget)) {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) widget = child;
    }
    return widget;
}

// The toolkit frame that draws a labelled box (the box's own widget, or one
// next to it).
GtkWidget* frame_of(wxStaticBox* box) {
    GtkWidget* widget = box ? box->GetHandle() : nullptr;
    // The walk starts at the box's own widget, so a handle that is itself the frame is found at
    // once; the direct children are tried only when no ancestor fits.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (GTK_IS_FRAME(w)) return w;
    if (widget && GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next)
            if (GTK_IS_FRAME(c->data)) found = GTK_WIDGET(c->data);
        // Frees only the list cells; the widgets still belong to the container.
        g_list_free(children);
        return found;
    }
    return nullptr;
}

// For a box the title's label widget stands for it, since that holds the visible text. A box
// without a frame or title widget falls back to its own accessible.
AtkObject* label_accessible_of(wxWindow* label) {
    if (auto* box = dynamic_cast<wxStaticBox*>(label)) {
        GtkWidget* frame = frame_of(box);
        if (frame) {
            if (GtkWidget* title = gtk_frame_get_label_widget(GTK_FRAME(frame))) return gtk_widget_get_accessible(title);
        }
    }
    return accessible_of(label);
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

void link_box_label(wxStaticBox* box, wxWindow* target) {
    if (!box || !target) return;
    // The window sees the key first, whatever has the focus.
    int index = wxControl::FindAccelIndex(box->GetLabel());
    wxString plain = wxControl::RemoveMnemonics(box->GetLabel());
    // The index counts in the text without mnemonics: "Chat &sounds" gives 5, and plain[5] is 's',
    // compared as 'S'. It is -1 without a mnemonic, and then no key handler is bound.
    if (wxWindow* top = wxGetTopLevelParent(box); top && index >= 0 && index < static_cast<int>(plain.length())) {
        const int letter = static_cast<int>(wxToupper(plain[index]));
        // The handler holds a bare pointer and is not unbound here, so target must live as long as
        // the top-level window receives keys.
        top->Bind(wxEVT_CHAR_HOOK, [letter, target](wxKeyEvent& event) {
            if (event.GetModifiers() == wxMOD_ALT && static_cast<int>(wxToupper(event.GetKeyCode())) == letter &&
                target->IsShownOnScreen() && target->IsEnabled()) {
                target->SetFocus();
                return;
            }
            // Skipping passes on other keys, and this one too while the target is hidden or
            // disabled.
            event.Skip();
        });
    }
    // Done before the early returns below, so the relation does not depend on finding a frame with
    // a text title.
    set_labelled_by(target, box);
#ifdef __WXGTK__
    GtkWidget* frame = frame_of(box);
    GtkWidget* widget = focus_widget_of(target);
    if (!frame || !widget) return;
    GtkWidget* title = gtk_frame_get_label_widget(GTK_FRAME(frame));
    if (!title || !GTK_IS_LABEL(title)) return;
    // The title shows its mnemonic again, now with a widget to reach; this
    // also gives the target its labelled-by relation.
    wxString text;
    const wxString label = box->GetLabel();
    // Turns wx mnemonics into GTK's: "A_b && &Open" becomes "A__b & _Open". A lone '&' at the end
    // is kept as it is.
    for (size_t i = 0; i < label.length(); ++i) {
        if (label[i] == '_') {
            text += "__";
        } else if (label[i] == '&' && i + 1 < label.length()) {
            text += label[i + 1] == '&' ? wxString("&") : wxString("_") + label[i + 1];
            ++i;
        } else {
            text += label[i];
        }
    }
    gtk_label_set_text_with_mnemonic(GTK_LABEL(title), text.utf8_str());
    gtk_label_set_mnemonic_widget(GTK_LABEL(title), widget);
#else
    (void)box;
    (void)target;
#endif
}

void set_labelled_by(wxWindow* control, wxWindow* label) {
#ifdef __WXGTK__
    AtkObject* acc = accessible_of(control);
    AtkObject* label_acc = label_accessible_of(label);
    if (!acc || !label_acc) return;
    // Each call records one direction only, so both objects get their half.
    atk_object_add_relationship(acc, ATK_RELATION_LABELLED_BY, label_acc);
    atk_object_add_relationship(label_acc, ATK_RELATION_LABEL_FOR, acc);
#else
    (void)control;
    (void)label;
#endif
}

wxString accessible_name(wxWindow* window) {
#ifdef __WXGTK__
    if (AtkObject* acc = accessible_of(window)) {
        const char* name = atk_object_get_name(acc);
        return name ? wxString::FromUTF8(name) : wxString();
    }
    return {};
#else
    return window ? window->GetName() : wxString();
#endif
}

wxString accessible_label(wxWindow* window) {
#ifdef __WXGTK__
    AtkObject* acc = accessible_of(window);
    if (!acc) return {};
    wxString result;
    // This reference is ours and is released below; the name is copied into the result before
    // that.
    AtkRelationSet* relations = atk_object_ref_relation_set(acc);
    if (!relations) return {};
    if (AtkRelation* by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(by);
        // With several labels, only the first one's name is returned.
        if (targets && targets->len > 0) {
            const char* name = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, 0)));
            if (name) result = wxString::FromUTF8(name);
        }
    }
    g_object_unref(relations);
    return result;
#else
    (void)window;
    return {};
#endif
}

}  // namespace pellix
