/*
 * Hands the wait to Sleep, where 0 only gives up the time slice.
 */
#include "os/sleep.h"

#include "os/types.h"

namespace os {

void SleepMs(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace os
