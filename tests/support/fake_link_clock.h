// A link clock that moves only when the test moves it, so that a run of
// thousands of ticks takes milliseconds and every tick number is exact.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "device/link_clock.h"

class FakeLinkClock : public LinkClock {
 public:
  int64_t NowUs() override;
  int WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others = nullptr,
                int count = 0) override;

  // With a grid, a timed wait ends only on the first multiple of gridUs at or
  // after its deadline, as Windows' waits do on its default 15.625 ms timer.
  void SetTimerGridUs(int64_t gridUs);
  // Moves the time forward to t and wakes every wait whose deadline passed.
  void AdvanceTo(int64_t t);
  // The earliest deadline (on the grid) of the threads waiting on this clock,
  // once every waiter waits for a time after now and none has been woken by
  // its event: kNever when it waits without one, -1 when that does not
  // happen within timeout (real time). A waiter that also waits for real
  // I/O (a connect, a name lookup) counts only once that has stayed silent
  // for kIoSettleMs of real time.
  static constexpr int kIoSettleMs = 50;
  int64_t NextDeadline(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  struct Waiter {
    int64_t deadlineUs;
    Event* wake;
    uint64_t setsBefore;  // wake's Set count when the wait began
    const os::WaitHandle* others;
    int count;
    std::chrono::steady_clock::time_point since;
  };
  int64_t OnGrid(int64_t deadlineUs) const;
  bool Settled() const;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ = 0;            // guarded by mutex_
  int64_t gridUs_ = 0;         // guarded by mutex_
  std::list<Waiter> waiters_;  // guarded by mutex_
};
