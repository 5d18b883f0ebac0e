/*
 * Reads the real-time clock once and splits that one reading into local calendar fields, so
 * seconds and milliseconds belong together.
 */
#include <time.h>

#include "os/local_time.h"

namespace os {

LocalTime LocalTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                   static_cast<uint8_t>(local.tm_mday),         static_cast<uint8_t>(local.tm_hour),
                   static_cast<uint8_t>(local.tm_min),          static_cast<uint8_t>(local.tm_sec),
                   static_cast<uint16_t>(now.tv_nsec / 1000000)};
}

}  // namespace os
