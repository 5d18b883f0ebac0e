// A name server for the Device's lookup that answers the first kAnswered
// lookups (with 127.0.0.1) and reads the others and stays silent until the
// test releases it; then they fail as a lookup that found nothing. Static,
// since the Device takes a plain function; each test uses an instantiation
// of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "os/socket.h"

template <int kAnswered>
class StalledResolver {
 public:
  static bool Lookup(const char*, os::SocketAddress* result, int* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++calls_ <= kAnswered) return os::LookupHost("127.0.0.1", result, error);
    changed_.notify_all();
    changed_.wait(lock, [] { return released_; });
    *error = 11002;  // WSAHOST_NOT_FOUND
    ++left_;
    changed_.notify_all();
    return false;
  }
  // Whether n lookups have begun, within 30 s.
  static bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= n; });
  }
  // Lets the silent lookups answer and waits (30 s at most) until each has.
  static void ReleaseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [] { return left_ == calls_ - kAnswered; });
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline int calls_ = 0, left_ = 0;
  static inline bool released_ = false;
};
