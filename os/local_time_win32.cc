/*
 * Takes all fields from a single GetLocalTime call, so they describe one instant.
 */
#include "os/local_time.h"

#include "os/types.h"

namespace os {

LocalTime LocalTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // SYSTEMTIME already has the full year and months from 1, so nothing is added.
  return LocalTime{now.wYear,
                   static_cast<uint8_t>(now.wMonth),
                   static_cast<uint8_t>(now.wDay),
                   static_cast<uint8_t>(now.wHour),
                   static_cast<uint8_t>(now.wMinute),
                   static_cast<uint8_t>(now.wSecond),
                   now.wMilliseconds};
}

}  // namespace os
