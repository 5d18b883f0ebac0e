// Loading a plugin library (used by the console host).
#pragma once

#include <string>

#include "os/types.h"

namespace os {

LibraryHandle LibraryOpen(const char* path);
void* LibrarySymbol(LibraryHandle library, const char* name);
void LibraryClose(LibraryHandle library);
// Why the last LibraryOpen or LibrarySymbol on this thread failed, in the
// system's own words (Windows: its message and "(error N)"; POSIX: dlerror).
std::string LibraryLastError();

}  // namespace os
