// Threads of the simulation: fibers of the plugin's process.
#include "os/thread.h"

#include "os/sim/kernel.h"

namespace os {

using sim::K;

bool ThreadStart(ThreadProc proc, void* arg, ThreadHandle* handle) {
  K().Yield("ThreadStart");
  *handle = static_cast<ThreadHandle>(
      K().Spawn("plugin", sim::Side::kProcess, [proc, arg] { proc(arg); }));
  return true;
}

void ThreadClose(ThreadHandle) {}

// A simulated thread is gone once its procedure has returned, right after
// the done event that its owner waited for.
bool ThreadWaitForExit(ThreadHandle, int64_t) {
  K().Yield("ThreadWaitForExit");
  return true;
}

ThreadId CurrentThreadId() { return K().Current(); }

void SharedAccess() { K().Yield("shared"); }

}  // namespace os
