// One seed's run: a fresh world, the module, the host and the plugin, for
// the options the seed expands into.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simulate {

struct SeedResult {
  bool failed = false;
  std::string failure;
  uint64_t traceHash = 0;
  std::vector<std::string> traceTail;
};

// trace: every step to it as it happens, or null.
SeedResult RunSeed(uint64_t seed, int64_t minutes, FILE* trace);

}  // namespace simulate
