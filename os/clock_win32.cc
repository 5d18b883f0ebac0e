#include "os/clock.h"

#include "os/types.h"

namespace os {

int64_t MonotonicNowUs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  int64_t ticks = counter.QuadPart;
  // Split so that the product cannot overflow for centuries of uptime.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

}  // namespace os
