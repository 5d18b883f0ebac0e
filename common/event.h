// An event that lives with its owner (the link threads, the log file's
// writer). Auto-reset by default: Set wakes one waiter, or the next Wait if
// none is waiting. A manual-reset one stays set until Reset and ends every
// wait, so that any number of threads can wait for the same end.
#pragma once

#include "common/atomic.h"

#include <cstdint>

#include "os/event.h"

class Event {
 public:
  explicit Event(bool manualReset = false) : handle_(os::EventCreate(manualReset)) {}
  ~Event() { os::EventDestroy(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    ++sets_;
    if (handle_ != os::kInvalidEvent) os::EventSet(handle_);
  }
  void Reset() {
    if (handle_ != os::kInvalidEvent) os::EventReset(handle_);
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
  // This event as one of the others of another event's WaitAny (a
  // manual-reset one).
  os::WaitHandle Handle() const {
    return handle_ == os::kInvalidEvent ? os::kNoWaitHandle : os::EventWaitHandle(handle_);
  }
  // One wait for this event and others: 0 when this was set, 1 + i when
  // others[i] is signalled, -1 when timeoutUs ran out.
  int WaitAny(const os::WaitHandle* others, int count, int64_t timeoutUs) {
    if (handle_ == os::kInvalidEvent) return 0;
    return os::EventWaitAny(handle_, others, count, timeoutUs);
  }

 private:
  os::EventHandle handle_;
  Atomic<uint64_t> sets_{0};
};
