#include "os/library.h"

#include <dlfcn.h>

namespace os {

LibraryHandle LibraryOpen(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

void LibraryClose(LibraryHandle library) { dlclose(library); }

// dlerror() carries text, not a number; callers print that number only.
int LibraryLastError() { return 0; }

}  // namespace os
