#include "device/link_clock.h"

#include "os/clock.h"

int64_t SystemLinkClock::NowUs() { return os::MonotonicNowUs(); }

int SystemLinkClock::WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others,
                               int count) {
  for (;;) {
    int64_t left = deadlineUs == kNever ? os::kWaitForever : deadlineUs - NowUs();
    if (deadlineUs != kNever && left <= 0) return kDeadline;
    // A timed wait that the system ends a little early is simply resumed.
    int which = wake.WaitAny(others, count, left);
    if (which != -1) return which;
  }
}
