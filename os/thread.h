// Threads of the plugin's own.
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

using ThreadProc = void (*)(void* arg);

// Runs proc(arg) on a new thread of normal priority and stores its handle.
// On Windows the thread is created suspended and then resumed, and it holds a
// reference on this library for as long as it runs, so that an unload by the
// host never unmaps code under it. Returns false when no thread was made.
bool ThreadStart(ThreadProc proc, void* arg, ThreadHandle* handle);

// Lets go of a handle from ThreadStart; the thread runs on.
void ThreadClose(ThreadHandle handle);

// Waits up to timeoutUs for the thread of a handle from ThreadStart to be
// gone: on Windows until it has let go of its reference on this library, so
// that a host that unloads the library and exits at once finds no thread of
// it still in its code. True when it is gone (at once where threads hold no
// such reference). The handle stays the caller's to close.
bool ThreadWaitForExit(ThreadHandle handle, int64_t timeoutUs);

// The calling thread's id: no two running threads share one.
ThreadId CurrentThreadId();

}  // namespace os
