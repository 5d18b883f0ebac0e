#include "device/link_clock.h"

#include "os/clock.h"

int64_t SystemLinkClock::NowUs() { return os::MonotonicNowUs(); }

bool SystemLinkClock::WaitUntil(Event& wake, int64_t deadlineUs) {
  if (deadlineUs == kNever) return wake.Wait(os::kWaitForever);
  for (;;) {
    int64_t left = deadlineUs - NowUs();
    if (left <= 0) return false;
    // A timed wait that the system ends a little early is simply resumed.
    if (wake.Wait(left)) return true;
  }
}
