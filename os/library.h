// Loading a plugin library (used by the console host).
#pragma once

#include "os/types.h"

namespace os {

LibraryHandle LibraryOpen(const char* path);
void* LibrarySymbol(LibraryHandle library, const char* name);
void LibraryClose(LibraryHandle library);
// The reason the last LibraryOpen or LibrarySymbol failed.
int LibraryLastError();

}  // namespace os
