// Threads of the plugin's own.
#pragma once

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

// The calling thread's id: no two running threads share one.
ThreadId CurrentThreadId();

}  // namespace os
