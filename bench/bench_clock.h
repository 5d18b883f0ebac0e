// One monotonic clock for every thread of a bench process.
#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace bench
