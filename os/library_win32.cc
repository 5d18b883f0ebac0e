#include "os/library.h"

namespace os {

LibraryHandle LibraryOpen(const char* path) { return LoadLibraryA(path); }

void* LibrarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void LibraryClose(LibraryHandle library) { FreeLibrary(library); }

int LibraryLastError() { return static_cast<int>(GetLastError()); }

}  // namespace os
