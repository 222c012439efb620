// The application object: owns everything that outlives a window.
#pragma once

#include <wx/app.h>

namespace pellix {

class ClientApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

}  // namespace pellix
