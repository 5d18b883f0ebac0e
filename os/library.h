// Loading a plugin library (used by the console host).
#pragma once

#include <string>

#include "os/types.h"

namespace os {

LibraryHandle LibraryOpen(const char* path);
void* LibrarySymbol(LibraryHandle library, const char* name);
void LibraryClose(LibraryHandle library);
// Whether the library loaded from path is still in this process: after the
// last LibraryClose a thread of the library's own may still hold it.
bool LibraryIsLoaded(const char* path);
// Why the last LibraryOpen or LibrarySymbol on this thread failed, in the
// system's own words (Windows: its message and "(error N)"; POSIX: dlerror).
std::string LibraryLastError();

}  // namespace os
