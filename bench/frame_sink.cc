/*
 * Joins a receiving thread, which counts frames in Took, to a bench thread waiting in WaitFor,
 * through atomics and a condition variable.
 */
#include "bench/frame_sink.h"

namespace bench {

bool FrameSink::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (takesMessages_) {
      // Without the lock that the receiving threads take in Notify.
      lock.unlock();
      TakeMessages();
      lock.lock();
      if (pred()) break;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

// Passing through the lock keeps the wake from falling between a waiter's failed pred and its
// sleep.
void FrameSink::Notify() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

void FrameSink::Took(int mask, int64_t nowNs) {
  int64_t n = stateSets;
  if (mask != static_cast<int>(n % 256)) stateOutOfOrder++;
  lastStateNs = nowNs;
  lastState = mask;
  // Stored last, so whoever sees this count finds the frame's time and mask.
  stateSets = n + 1;
  if (n + 1 >= wakeAtStateSets) Notify();
}

}  // namespace bench
