/*
 * Turns the seconds and nanoseconds of the monotonic clock into whole microseconds.
 */
#include "os/clock.h"

#include <time.h>

namespace os {

int64_t MonotonicNowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace os
