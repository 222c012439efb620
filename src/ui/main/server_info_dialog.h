// The server's figures in a read-only, modal dialog. GUI thread only.
#pragma once

#include <wx/dialog.h>

namespace pellix {

class ServerInfoDialog : public wxDialog {
public:
    ServerInfoDialog(wxWindow* parent, const wxString& text);
};

}  // namespace pellix
