// Linked into the test build of the library in place of the default clock:
// the system clock run five times faster. Every tick count stays as it is; a
// 20 s reconnect takes 4 s, so the end-to-end tests of faults that wait for
// the protocol's timers run in a fifth of the time.
#include "device/link_clock.h"

namespace {

constexpr int64_t kFactor = 5;

class QuickLinkClock : public LinkClock {
 public:
  int64_t NowUs() override { return system_.NowUs() * kFactor; }
  int WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others,
                int count) override {
    if (deadlineUs == kNever) return system_.WaitUntil(wake, kNever, others, count);
    return system_.WaitUntil(wake, (deadlineUs + kFactor - 1) / kFactor, others, count);
  }

 private:
  SystemLinkClock system_;
};

}  // namespace

LinkClock& DefaultLinkClock() {
  static QuickLinkClock clock;
  return clock;
}
