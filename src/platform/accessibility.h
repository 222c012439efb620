// Names that a screen reader announces for controls GTK cannot label by
// itself (lists, choices): set through the toolkit's accessibility object.
#pragma once

#include <wx/string.h>

class wxStaticBox;
class wxWindow;

namespace pellix {

void set_accessible_name(wxWindow* window, const wxString& name);
void set_accessible_description(wxWindow* window, const wxString& description);

// The mnemonic of a labelled box's title moves the focus to `target`, and a
// screen reader hears the title as the target's label. The toolkit's box
// titles reach no control on their own.
void link_box_label(wxStaticBox* box, wxWindow* target);

// `label` (a static text or a labelled box) becomes the labelled-by relation
// of `control`, which keeps its own accessible name: a choice list goes on
// announcing its selected entry.
void set_labelled_by(wxWindow* control, wxWindow* label);

// What a screen reader is given for `window`: its accessible name, and the
// name of the first object it is labelled by (empty when none).
wxString accessible_name(wxWindow* window);
wxString accessible_label(wxWindow* window);

}  // namespace pellix
