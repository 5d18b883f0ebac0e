// The clock of the link threads. The Device reads the time and waits for
// its next due instant only through this, so that tests can run the link's
// timing on a clock they move themselves.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "os/types.h"

class LinkClock {
 public:
  static constexpr int64_t kNever = INT64_MAX;
  // What WaitUntil ended on, beside 1 + the index of a signalled handle.
  static constexpr int kDeadline = -1;
  static constexpr int kWoken = 0;

  virtual ~LinkClock() = default;
  // Microseconds on a monotonic clock.
  virtual int64_t NowUs() = 0;
  // Returns once NowUs() has reached deadlineUs (kNever: no deadline):
  // kDeadline; earlier when wake is set: kWoken; or when others[i] is
  // signalled: 1 + i.
  virtual int WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others = nullptr,
                        int count = 0) = 0;
};

// The system's monotonic clock; its waits may end up to one system timer
// period late, never early.
class SystemLinkClock : public LinkClock {
 public:
  int64_t NowUs() override;
  int WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others = nullptr,
                int count = 0) override;
};

// The clock a Device starts with. Its own file, so that a test build of the
// library can link another in its place.
LinkClock& DefaultLinkClock();
