// A recursive lock: the critical section on Windows.
#pragma once

#include "os/types.h"

namespace os {

void MutexInit(MutexStorage* mutex);
void MutexDestroy(MutexStorage* mutex);
void MutexLock(MutexStorage* mutex);
void MutexUnlock(MutexStorage* mutex);

}  // namespace os
