#include "app/gui_post.h"

#include <wx/app.h>

#include <mutex>

namespace pellix {
namespace {

// Held while a call is handed to the application object, and by
// gui_post_shutdown(), so a worker never posts into an object being destroyed.
std::mutex g_post_mutex;
bool g_shut_down = false;

void post(std::function<void()> call) {
    std::lock_guard lock(g_post_mutex);
    if (g_shut_down) return;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    app->CallAfter(std::move(call));
}

}  // namespace

void post_to_gui(std::weak_ptr<void> target, std::function<void()> fn) {
    post([target = std::move(target), fn = std::move(fn)] {
        if (target.lock()) fn();
    });
}

void post_to_gui(std::function<void()> fn) { post(std::move(fn)); }

void gui_post_shutdown() {
    std::lock_guard lock(g_post_mutex);
    g_shut_down = true;
}

}  // namespace pellix
