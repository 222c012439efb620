#include "app/gui_post.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <mutex>

namespace pellix {
namespace {

// Posted calls wait here in order. The GUI thread runs them in slices of a
// few milliseconds and lets the event loop breathe in between (input,
// painting, timers), so a burst of thousands of messages from the server
// never freezes the windows until it has all been handled.
constexpr auto kSlice = std::chrono::milliseconds(8);

std::mutex g_mutex;  // guards everything below
std::deque<std::function<void()>> g_calls;
bool g_drain_scheduled = false;
bool g_shut_down = false;
wxTimer* g_next_slice = nullptr;  // GUI thread only; made on first use

void drain();

void schedule_next_slice() {
    // A timer (not CallAfter) so that the event loop runs a full round,
    // input and painting included, before the next slice.
    if (!g_next_slice) {
        g_next_slice = new wxTimer;
        g_next_slice->Bind(wxEVT_TIMER, [](wxTimerEvent&) { drain(); });
    }
    g_next_slice->StartOnce(1);
}

void drain() {
    const auto deadline = std::chrono::steady_clock::now() + kSlice;
    for (;;) {
        std::function<void()> call;
        bool more = false;
        {
            std::lock_guard lock(g_mutex);
            if (g_calls.empty() || g_shut_down) {
                g_drain_scheduled = false;
                return;
            }
            call = std::move(g_calls.front());
            g_calls.pop_front();
            more = !g_calls.empty();
        }
        // Armed before the call: when it opens a modal box, the box's own
        // event loop goes on with the rest.
        if (more) schedule_next_slice();
        call();
        if (std::chrono::steady_clock::now() >= deadline) {
            std::lock_guard lock(g_mutex);
            if (g_calls.empty()) {
                g_drain_scheduled = false;
            } else {
                schedule_next_slice();  // also for calls posted during the last one
            }
            return;
        }
    }
}

void post(std::function<void()> call) {
    std::lock_guard lock(g_mutex);
    if (g_shut_down) return;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    g_calls.push_back(std::move(call));
    if (!g_drain_scheduled) {
        g_drain_scheduled = true;
        app->CallAfter([] { drain(); });
    }
}

}  // namespace

void post_to_gui(std::weak_ptr<void> target, std::function<void()> fn) {
    post([target = std::move(target), fn = std::move(fn)] {
        if (target.lock()) fn();
    });
}

void post_to_gui(std::function<void()> fn) { post(std::move(fn)); }

void gui_post_shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(g_mutex);
        g_shut_down = true;
        dropped.swap(g_calls);
    }
    delete g_next_slice;
    g_next_slice = nullptr;
}

}  // namespace pellix
