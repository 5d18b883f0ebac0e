/*
 * Treats the allocation base of a loaded image as its HMODULE, which is why the result of
 * AllocationBase can go straight into both name functions.
 */
#include "os/module.h"
#include "os/types.h"
#include "os/wide_win32.h"

namespace os {

const void* AllocationBase(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return nullptr;
  return info.AllocationBase;
}

unsigned ModuleFileName(const void* base, char* buffer, unsigned size) {
  return GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(base)), buffer, size);
}

std::string ModuleFilePath(const void* base) {
  const HMODULE module = static_cast<HMODULE>(const_cast<void*>(base));
  std::u16string wide(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(wide.size());
    const DWORD length = GetModuleFileNameW(module, reinterpret_cast<wchar_t*>(&wide[0]), size);
    if (length == 0) return std::string();
    // A full buffer may have cut the path: asked again with more room.
    if (length < size || wide.size() >= 32768) {
      // Drops the unused zeros, which would otherwise become part of the path.
      wide.resize(length);
      return Utf16ToPath(wide);
    }
    // From 260 the size doubles up to 33280, where the check above accepts what came back.
    wide.resize(wide.size() * 2);
  }
}

}  // namespace os
