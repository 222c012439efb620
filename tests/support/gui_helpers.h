// Event-loop helpers for window tests: posted calls run only while the test
// yields, so wait for a condition with a limit instead of sleeping.
#pragma once

#include <wx/app.h>
#include <wx/button.h>
#include <wx/uiaction.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <thread>

namespace pellix::test {

inline void pump_once() {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxYield();
}

inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first window below `root` (depth first) of type T that matches.
template <class T>
T* find_child(wxWindow* root, const std::function<bool(T*)>& match) {
    for (wxWindow* child : root->GetChildren()) {
        if (auto* t = dynamic_cast<T*>(child); t && match(t)) return t;
        if (T* found = find_child<T>(child, match)) return found;
    }
    return nullptr;
}

inline void pump_for(std::chrono::milliseconds span) {
    auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Without a window manager the keyboard goes to the window under the
// pointer: puts the pointer over `window` and lets the display settle.
inline void point_at(wxWindow* window) {
    wxUIActionSimulator().MouseMove(window->GetScreenRect().GetTopLeft() + wxPoint(40, 60));
    pump_for(std::chrono::milliseconds(200));
}

// Shows `window`, waits until it is on screen and points at it; false when
// it never appeared.
inline bool show_and_point(wxWindow* window) {
    window->Show();
    if (!pump_until([&] { return window->IsShownOnScreen(); })) return false;
    point_at(window);
    return true;
}

// The first button below `root` whose label starts with `prefix`.
inline wxButton* button_starting(wxWindow* root, const wxString& prefix) {
    return find_child<wxButton>(root, [&](wxButton* b) { return b->GetLabel().StartsWith(prefix); });
}

}  // namespace pellix::test
