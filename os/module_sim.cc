// The plugin's own file in the simulation: one fixed folder of the host's.
#include "os/module.h"

#include <cstring>

#include "os/sim/world_paths.h"

namespace os {

const void* AllocationBase(const void*) {
  static const char base = 0;
  return &base;
}

unsigned ModuleFileName(const void* base, char* buffer, unsigned size) {
  if (base == nullptr) return 0;
  const char* path = sim::kPluginPath;
  unsigned length = static_cast<unsigned>(strnlen(path, size));
  memcpy(buffer, path, length);
  return length;
}

std::string ModuleFilePath(const void* base) {
  return base == nullptr ? std::string() : std::string(sim::kPluginPath);
}

}  // namespace os
