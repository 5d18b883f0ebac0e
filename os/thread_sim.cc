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

ThreadId CurrentThreadId() { return K().Current(); }

void SharedAccess() { K().Yield("shared"); }

}  // namespace os
