/*
 * Keeps a simulated time that moves only through AdvanceTo. A thread in WaitUntil registers itself
 * as a waiter and blocks on its event; AdvanceTo raises the time and sets the event of each waiter
 * whose deadline is reached. A driver can call NextDeadline, which blocks until the waiters have
 * settled, and pass the result to AdvanceTo to run the next step. mutex_ guards time, grid and
 * waiter list, but is released while a waiter blocks.
 */
#include "tests/support/fake_link_clock.h"

#include <algorithm>

int64_t FakeLinkClock::NowUs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

int64_t FakeLinkClock::OnGrid(int64_t deadlineUs) const {
  if (gridUs_ <= 0 || deadlineUs == kNever) return deadlineUs;
  // Rounds up: on a grid of 15625, 20000 becomes 31250, and 31250 stays as it is.
  return (deadlineUs + gridUs_ - 1) / gridUs_ * gridUs_;
}

int FakeLinkClock::WaitUntil(Event& wake, int64_t deadlineUs, const os::WaitHandle* others,
                             int count) {
  std::list<Waiter>::iterator mine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadlineUs = OnGrid(deadlineUs);
    if (now_ >= deadlineUs) return kDeadline;
    // Registered under the same lock as the time check, so an AdvanceTo either is seen by that
    // check or finds this waiter in the list.
    mine = waiters_.insert(waiters_.end(), Waiter{deadlineUs, &wake, wake.Sets(), others, count,
                                                  std::chrono::steady_clock::now()});
  }
  changed_.notify_all();
  // AdvanceTo sets the event too, so this blocks without polling; a set
  // before the deadline came from the Device.
  int which = wake.WaitAny(others, count, os::kWaitForever);
  bool woken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time decides, not the event: if AdvanceTo passed the deadline before this lock was
    // taken, the result is kDeadline even when another Set ended the wait.
    woken = now_ < deadlineUs;
    waiters_.erase(mine);
  }
  changed_.notify_all();
  if (which > 0) return which;
  return woken ? kWoken : kDeadline;
}

void FakeLinkClock::SetTimerGridUs(int64_t gridUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  gridUs_ = gridUs;
}

void FakeLinkClock::AdvanceTo(int64_t t) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = std::max(now_, t);
  for (Waiter& waiter : waiters_) {
    if (waiter.deadlineUs <= now_) waiter.wake->Set();
  }
}

bool FakeLinkClock::Settled() const {
  if (waiters_.empty()) return false;
  auto realNow = std::chrono::steady_clock::now();
  for (const Waiter& waiter : waiters_) {
    // A changed Set count marks a thread that was woken but has not yet removed its waiter, so its
    // next deadline is still unknown.
    if (waiter.deadlineUs <= now_ || waiter.wake->Sets() != waiter.setsBefore) return false;
    if (waiter.count == 0) continue;
    if (realNow - waiter.since < std::chrono::milliseconds(kIoSettleMs)) return false;
    for (int i = 0; i < waiter.count; ++i) {
      if (os::WaitHandleSignalled(waiter.others[i])) return false;
    }
  }
  return true;
}

int64_t FakeLinkClock::NextDeadline(std::chrono::milliseconds timeout) {
  auto giveUp = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  // A Set does not notify this clock, hence the short looks.
  while (!Settled()) {
    if (std::chrono::steady_clock::now() >= giveUp) return -1;
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  int64_t earliest = kNever;
  for (const Waiter& waiter : waiters_) earliest = std::min(earliest, waiter.deadlineUs);
  return earliest;
}
