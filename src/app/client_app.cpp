#include "app/client_app.h"

#include "build_config.h"
#include "diagnostics/event_log.h"
#include "protocol/active_server.h"

#include <wx/wx.h>

namespace pellix {

bool ClientApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    SetAppName("PellixMessenger");
    SetAppDisplayName("Pellix Messenger");
    log_event("info", "app_start");

    // Sign-in comes next; until then the window shows where the client would
    // connect.
    auto server = active_server_config();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Pellix Messenger");
    auto* panel = new wxPanel(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxString text = wxString::Format("Server: %s:%lld", wxString::FromUTF8(server.host), (long long)server.port);
    sizer->Add(new wxStaticText(panel, wxID_ANY, text), 0, wxALL, 12);
    sizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(build::kVersionTag)), 0, wxALL, 12);
    panel->SetSizer(sizer);
    frame->Show();
    return true;
}

int ClientApp::OnExit() { return wxApp::OnExit(); }

}  // namespace pellix
