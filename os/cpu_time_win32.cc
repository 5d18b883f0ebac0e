/*
 * Adds the process's kernel and user times, each joined from two 32-bit halves, and scales them to
 * seconds; failure gives 0.
 */
#include "os/cpu_time.h"
#include "os/types.h"

namespace os {

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}

}  // namespace os
