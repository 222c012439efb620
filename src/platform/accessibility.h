// Names that a screen reader announces for controls GTK cannot label by
// itself (lists, choices): set through the toolkit's accessibility object.
#pragma once

#include <wx/string.h>

class wxWindow;

namespace pellix {

void set_accessible_name(wxWindow* window, const wxString& name);
void set_accessible_description(wxWindow* window, const wxString& description);

}  // namespace pellix
