/*
 * Resets the kernel for a seed, then registers a hook that, when a fiber ends, aborts the socket
 * reads and folder watches it issued. Watches are found through one process-wide list.
 */
#include "os/sim/world.h"

#include "os/sim/disk.h"
#include "os/sim/kernel.h"
#include "os/sim/net.h"
#include "os/sim/watches.h"

namespace sim {

std::vector<SimWatch*>& Watches() {
  static std::vector<SimWatch*> watches;
  return watches;
}

void StartWorld(uint64_t seed) {
  ResetKernel(seed);
  K().OnFiberEnd([](uint32_t fiber) {
    // Windows cancels the overlapped I/O a thread issued when it ends.
    for (auto& socket : N().all) {
      SimRead* read = socket->read;
      // A read already completing is left to finish with its own outcome.
      if (read != nullptr && read->issuer == fiber && !read->completing) {
        K().Trace("read on socket %d cancelled: its thread ended", socket->number);
        N().Complete(read, -1, kWsaOperationAborted);
      }
    }
    for (SimWatch* watch : Watches()) {
      if (watch->readPending && watch->issuer == fiber) {
        K().Trace("folder watch cancelled: its thread ended");
        // Both flags change before Raise, so whoever it wakes finds the watch broken and no read
        // pending.
        watch->broken = true;
        watch->readPending = false;
        watch->signal.Raise();
      }
    }
  });
}

}  // namespace sim
