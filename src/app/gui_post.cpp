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
// A drain is waiting in the event queue (a CallAfter or the slice timer).
// Cleared as that drain starts, so that a call which opens a modal box (and
// with it a nested event loop) never holds up the calls posted after it:
// their post schedules a new drain, which the nested loop runs.
bool g_drain_scheduled = false;
bool g_shut_down = false;
wxTimer* g_next_slice = nullptr;  // GUI thread only; made on first use

void drain();

// Caller holds g_mutex.
void schedule_next_slice_locked() {
    if (g_drain_scheduled) return;
    g_drain_scheduled = true;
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
    {
        std::lock_guard lock(g_mutex);
        g_drain_scheduled = false;
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(g_mutex);
            if (g_calls.empty() || g_shut_down) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                schedule_next_slice_locked();
                return;
            }
            call = std::move(g_calls.front());
            g_calls.pop_front();
            // Armed before the call: when it opens a modal box, the box's
            // own event loop goes on with the rest, in order. A drain that
            // runs inside that loop takes calls from the same queue; the
            // call that opened the box is not run again.
            if (!g_calls.empty()) schedule_next_slice_locked();
        }
        call();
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
