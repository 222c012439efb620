// The smallest wxGTK program with a window: the yardstick the start-up
// benchmark compares the client with.
#include <wx/wx.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxSize(390, 470));
        new wxButton(frame, wxID_OK, "&OK");
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
