// A recursive lock on the system's critical section, and its guard, for the
// layers above the link. The same classes as the link's own (device/mutex.h,
// which is to include this file instead): one definition, token for token, so
// a file may not include both.
#pragma once

#include "os/mutex.h"

class Mutex {
 public:
  Mutex() { os::MutexInit(&storage_); }
  ~Mutex() { os::MutexDestroy(&storage_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { os::MutexLock(&storage_); }
  void Unlock() { os::MutexUnlock(&storage_); }

 private:
  os::MutexStorage storage_;
};

template <typename M>
class ScopedLock {
 public:
  explicit ScopedLock(M& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~ScopedLock() { mutex_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  M& mutex_;
};
