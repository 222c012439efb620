// The one way worker threads reach the GUI thread.
//
// post_to_gui() may be called from any thread. The function runs later on
// the GUI thread, in the order posted, and only if the guard it was posted
// for still lives: a
// window owns a GuiGuard, so a result that arrives after the user closed the
// window is dropped instead of reaching a destroyed object.
#pragma once

#include <functional>
#include <memory>

namespace pellix {

class GuiGuard {
public:
    GuiGuard() : token_(std::make_shared<char>(0)) {}
    std::weak_ptr<void> token() const { return token_; }

private:
    std::shared_ptr<char> token_;
};

// Runs `fn` on the GUI thread if `target` is still alive then. Does nothing
// when no application object exists (the program is ending).
void post_to_gui(std::weak_ptr<void> target, std::function<void()> fn);

// Runs `fn` on the GUI thread with no owner (for the application object's
// own state, which lives as long as the main loop).
void post_to_gui(std::function<void()> fn);

// Called by the application object on the GUI thread as it exits: calls
// still waiting and later posts are dropped.
void gui_post_shutdown();

}  // namespace pellix
