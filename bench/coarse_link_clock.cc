// Linked into the bench's coarse-timer build of the library in place of the
// default clock: the system's monotonic clock, but every timed wait ends on
// the first 15.625 ms boundary at or after its due time, as a wait does on
// Windows with its default timer (64 interrupts a second). Wine's waits end
// when they are due, so this shows the Windows timing under both builds.
// A wake by the event still ends the wait at once, as it does on Windows.
#include "device/link_clock.h"

namespace {

constexpr int64_t kTimerPeriodUs = 15625;

class CoarseLinkClock : public LinkClock {
 public:
  int64_t NowUs() override { return system_.NowUs(); }
  int WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others,
                int count) override {
    if (deadlineUs == kNever) return system_.WaitUntil(wake, kNever, others, count);
    int64_t boundary = (deadlineUs + kTimerPeriodUs - 1) / kTimerPeriodUs * kTimerPeriodUs;
    return system_.WaitUntil(wake, boundary, others, count);
  }

 private:
  SystemLinkClock system_;
};

}  // namespace

LinkClock& DefaultLinkClock() {
  static CoarseLinkClock clock;
  return clock;
}
