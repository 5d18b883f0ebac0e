/*
 * Reads the simulation kernel's clock, after yielding to the kernel first.
 */
#include "os/clock.h"

#include "os/sim/kernel.h"

namespace os {

int64_t MonotonicNowUs() {
  sim::K().Yield("MonotonicNowUs");
  return sim::K().Now();
}

}  // namespace os
