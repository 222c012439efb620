// Timing of repeated steps for the benchmark programs: the mean and the
// longest of `rounds` calls.
#pragma once

#include <algorithm>
#include <chrono>

namespace pellix::bench {

struct Figures {
    double mean_ms = 0, max_ms = 0;
};

template <typename F>
Figures measure(int rounds, F&& step) {
    using Clock = std::chrono::steady_clock;
    Figures f;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        step(i);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        total += ms;
        f.max_ms = std::max(f.max_ms, ms);
    }
    f.mean_ms = total / rounds;
    return f;
}

}  // namespace pellix::bench
