// The folder watches that are open, so that the end of the thread that
// issued a watch's read can cancel it, as Windows does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/sim/net.h"

namespace sim {

struct SimWatch {
  Flag signal;
  std::string name;  // the watched file, as the disk keys names
  std::vector<std::string> records;
  bool overflowed = false;
  bool readPending = false;
  bool broken = false;
  uint32_t issuer = 0;
  int diskWatch = 0;
};

std::vector<SimWatch*>& Watches();

}  // namespace sim
