// Runs blocking work (a sign-in, a one-shot exchange) on a worker thread
// while the event loop goes on: posted calls and timers keep running, input
// to the windows is held back and a busy window says what is happening. The
// work itself must be bounded (every network wait here has its limit).
// GUI thread only.
#pragma once

#include <wx/app.h>
#include <wx/busyinfo.h>
#include <wx/utils.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace pellix {

template <class R>
R run_off_gui_thread(const wxString& message, std::function<R()> work) {
    std::optional<R> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = work();
        done = true;
        wxWakeUpIdle();
    });
    {
        wxBusyCursor busy;
        wxWindowDisabler disable_input;
        wxBusyInfo info(message);
        while (!done) {
            wxTheApp->Yield(true);
            wxMilliSleep(15);
        }
    }
    worker.join();
    return std::move(*result);
}

}  // namespace pellix
