#include "os/sleep.h"

#include <time.h>

namespace os {

void SleepMs(unsigned milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early with the time left stored in delay, so the loop sleeps only the
  // rest.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

}  // namespace os
