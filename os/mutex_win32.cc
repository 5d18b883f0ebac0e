/*
 * Maps the lock onto a critical section, which its owner may enter again; each enter needs its own
 * leave.
 */
#include "os/mutex.h"

namespace os {

void MutexInit(MutexStorage* mutex) { InitializeCriticalSection(mutex); }
void MutexDestroy(MutexStorage* mutex) { DeleteCriticalSection(mutex); }
void MutexLock(MutexStorage* mutex) { EnterCriticalSection(mutex); }
void MutexUnlock(MutexStorage* mutex) { LeaveCriticalSection(mutex); }

}  // namespace os
