/*
 * Relies on a loaded module's allocation base being its module handle, so the result of
 * AllocationBase can go straight into ModuleFileName.
 */
#include "os/module.h"

#include "os/types.h"

namespace os {

const void* AllocationBase(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return nullptr;
  return info.AllocationBase;
}

unsigned ModuleFileName(const void* base, char* buffer, unsigned size) {
  return GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(base)), buffer, size);
}

}  // namespace os
