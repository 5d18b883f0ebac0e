#include "os/thread.h"

#include <new>

namespace os {
namespace {

struct Start {
  ThreadProc proc;
  void* arg;
};

void* Trampoline(void* param) {
  Start start = *static_cast<Start*>(param);
  delete static_cast<Start*>(param);
  start.proc(start.arg);
  return nullptr;
}

}  // namespace

bool ThreadStart(ThreadProc proc, void* arg, ThreadHandle* handle) {
  Start* start = new (std::nothrow) Start{proc, arg};
  if (start == nullptr) return false;
  // Once this succeeds the new thread owns start and may already have freed it.
  if (pthread_create(handle, nullptr, Trampoline, start) != 0) {
    delete start;
    return false;
  }
  return true;
}

void ThreadClose(ThreadHandle handle) { pthread_detach(handle); }

// A POSIX thread holds no reference on the library: its end is its caller's
// done event.
bool ThreadWaitForExit(ThreadHandle, int64_t) { return true; }

ThreadId CurrentThreadId() { return pthread_self(); }

}  // namespace os
