// The wall clock as the user reads it: local time, to the millisecond, for
// the time stamps of the log file. The link's timing never uses it (see
// os/clock.h).
#pragma once

#include <cstdint>

namespace os {

struct LocalTime {
  uint16_t year;
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint16_t millisecond;
};

LocalTime LocalTimeNow();

}  // namespace os
