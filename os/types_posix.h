#pragma once

#include <poll.h>
#include <pthread.h>

namespace os {

using Socket = int;
// Valid descriptors are never negative, so -1 cannot match one; 0 is a valid descriptor.
inline constexpr Socket kInvalidSocket = -1;

using ThreadHandle = pthread_t;
using ThreadId = pthread_t;  // 0 is no thread
inline const ThreadHandle kInvalidThread = static_cast<pthread_t>(-1);

using MutexStorage = pthread_mutex_t;

struct PosixEvent;
using EventHandle = PosixEvent*;
inline constexpr EventHandle kInvalidEvent = nullptr;

using WindowHandle = void*;
using LibraryHandle = void*;

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// What a thread can wait for beside its event: a descriptor and the poll
// events that signal it (readable, unless said otherwise).
struct WaitHandle {
  int fd = -1;
  short events = POLLIN;
  constexpr WaitHandle() = default;
  constexpr WaitHandle(int fd_, short events_ = POLLIN) : fd(fd_), events(events_) {}
  constexpr bool operator==(const WaitHandle& other) const {
    return fd == other.fd && events == other.events;
  }
  constexpr bool operator!=(const WaitHandle& other) const { return !(*this == other); }
};
inline constexpr WaitHandle kNoWaitHandle = -1;

// A word shared between threads is about to be read or written: nothing
// to do here (the simulated backend may run another thread first).
inline void SharedAccess() {}

}  // namespace os
