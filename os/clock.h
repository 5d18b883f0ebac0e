// The link's time: a monotonic clock that keeps counting whatever the system
// timer's resolution (QueryPerformanceCounter; CLOCK_MONOTONIC).
#pragma once

#include <cstdint>

namespace os {

// Microseconds since an arbitrary start; never goes back.
int64_t MonotonicNowUs();

}  // namespace os
