// An auto-reset event that lives with its owner: Set wakes one waiter, or the
// next Wait if none is waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/event.h"

class Event {
 public:
  Event() : handle_(os::EventCreate()) {}
  ~Event() { os::EventDestroy(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    ++sets_;
    if (handle_ != os::kInvalidEvent) os::EventSet(handle_);
  }
  // How often Set was called: lets a test's clock tell a waiter that is
  // about to wake from one that still waits.
  uint64_t Sets() const { return sets_; }
  // True when set, false when timeoutUs (os::kWaitForever: none) ran out. An
  // event the system could not make never blocks: the caller's loop
  // rechecks its condition instead of hanging.
  bool Wait(int64_t timeoutUs) {
    return handle_ == os::kInvalidEvent || os::EventWait(handle_, timeoutUs);
  }
  // Wait, while taking the window messages other threads send to this one.
  bool WaitTakingSentMessages(int64_t timeoutUs) {
    return handle_ == os::kInvalidEvent || os::EventWaitTakingSentMessages(handle_, timeoutUs);
  }

 private:
  os::EventHandle handle_;
  std::atomic<uint64_t> sets_{0};
};
