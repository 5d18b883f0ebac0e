/*
 * Builds the lock on a pthread mutex; the owner must unlock as often as it locked.
 */
#include "os/mutex.h"

namespace os {

void MutexInit(MutexStorage* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With the default type, a nested MutexLock by the owner could deadlock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  // The initialized mutex no longer depends on attr.
  pthread_mutexattr_destroy(&attr);
}
void MutexDestroy(MutexStorage* mutex) { pthread_mutex_destroy(mutex); }
void MutexLock(MutexStorage* mutex) { pthread_mutex_lock(mutex); }
void MutexUnlock(MutexStorage* mutex) { pthread_mutex_unlock(mutex); }

}  // namespace os
