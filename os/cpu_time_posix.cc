/*
 * Adds user and system time as getrusage reports them, in seconds; a failed call gives 0.
 */
#include <sys/resource.h>

#include "os/cpu_time.h"

namespace os {

double ProcessCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace os
