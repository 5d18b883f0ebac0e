// A fresh world for one seed: the kernel, the network and the disk, with
// Windows' rule that a thread's pending I/O is cancelled when it ends.
#pragma once

#include <cstdint>

namespace sim {

void StartWorld(uint64_t seed);

}  // namespace sim
