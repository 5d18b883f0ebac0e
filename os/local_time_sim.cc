// The wall clock of the simulation: the virtual clock from midnight of a
// fixed day, so that a seed's log file is the same every run.
#include "os/local_time.h"

#include "os/sim/kernel.h"

namespace os {

LocalTime LocalTimeNow() {
  const int64_t ms = sim::K().Now() / 1000;
  LocalTime t{};
  t.year = 2027;
  t.month = 1;
  t.day = static_cast<uint8_t>(2 + ms / 86400000);
  t.hour = static_cast<uint8_t>(ms / 3600000 % 24);
  t.minute = static_cast<uint8_t>(ms / 60000 % 60);
  t.second = static_cast<uint8_t>(ms / 1000 % 60);
  t.millisecond = static_cast<uint16_t>(ms % 1000);
  return t;
}

}  // namespace os
