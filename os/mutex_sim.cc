// A recursive lock of the simulation: a scheduling point at every lock and
// unlock, and a wait while another thread holds it.
#include "os/mutex.h"

#include "os/sim/kernel.h"

namespace sim {

class SimMutex : public Waitable {
 public:
  bool Signalled() const override { return owner == 0; }
  uint32_t owner = 0;
  int depth = 0;
};

}  // namespace sim

namespace os {

using sim::K;

void MutexInit(MutexStorage* mutex) { mutex->mutex = new sim::SimMutex(); }

void MutexDestroy(MutexStorage* mutex) {
  if (mutex->mutex->owner != 0) K().Fail("a lock destroyed while held");
  delete mutex->mutex;
}

void MutexLock(MutexStorage* mutex) {
  K().Yield("MutexLock");
  sim::SimMutex* m = mutex->mutex;
  const uint32_t self = K().Current();
  if (m->owner == self) {
    ++m->depth;
    return;
  }
  sim::Waitable* w = m;
  while (m->owner != 0) K().Block(&w, 1, sim::Kernel::kNever, "MutexLock");
  m->owner = self;
  m->depth = 1;
}

void MutexUnlock(MutexStorage* mutex) {
  sim::SimMutex* m = mutex->mutex;
  if (m->owner != K().Current()) {
    K().Fail("a lock released by a thread that does not hold it");
    return;
  }
  if (--m->depth == 0) {
    m->owner = 0;
    m->Notify();
  }
  K().Yield("MutexUnlock");
}

}  // namespace os
