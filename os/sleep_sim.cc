/*
 * Sleeps on the simulated clock, yielding first so that zero milliseconds is still a scheduling
 * point.
 */
#include "os/sleep.h"

#include "os/sim/kernel.h"

namespace os {

void SleepMs(unsigned milliseconds) {
  sim::K().Yield("SleepMs");
  if (milliseconds == 0) return;
  // Widened before multiplying: 5000000 ms in microseconds would overflow 32 bits.
  sim::K().Block(nullptr, 0, sim::K().Now() + int64_t{milliseconds} * 1000, "SleepMs");
}

}  // namespace os
