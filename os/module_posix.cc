/*
 * Lets the dynamic loader's dladdr find the loaded object around an address; the base that
 * AllocationBase returns is itself such an address, so the two name functions can look it up
 * again.
 */
#include <dlfcn.h>

#include <cstring>

#include "os/module.h"

namespace os {

const void* AllocationBase(const void* address) {
  Dl_info info{};
  // dladdr reports failure with zero, not success.
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

unsigned ModuleFileName(const void* base, char* buffer, unsigned size) {
  Dl_info info{};
  if (base == nullptr || dladdr(base, &info) == 0 || info.dli_fname == nullptr) return 0;
  unsigned length = static_cast<unsigned>(strnlen(info.dli_fname, size));
  memcpy(buffer, info.dli_fname, length);
  return length;
}

std::string ModuleFilePath(const void* base) {
  Dl_info info{};
  if (base == nullptr || dladdr(base, &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  return info.dli_fname;
}

}  // namespace os
