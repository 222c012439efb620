#include "app/gui_post.h"

#include <wx/app.h>

namespace pellix {

void post_to_gui(std::weak_ptr<void> target, std::function<void()> fn) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    app->CallAfter([target = std::move(target), fn = std::move(fn)] {
        if (target.lock()) fn();
    });
}

void post_to_gui(std::function<void()> fn) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    app->CallAfter([fn = std::move(fn)] { fn(); });
}

}  // namespace pellix
