// Finding this library's own file.
#pragma once

#include <string>

namespace os {

// Base address of the memory region (the loaded module) that holds address.
const void* AllocationBase(const void* address);

// Writes the file name of the module loaded at base into buffer, at most size
// characters, and returns how many were written (0 on failure). The buffer is
// not necessarily terminated.
unsigned ModuleFileName(const void* base, char* buffer, unsigned size);

// The full path of the module loaded at base, for the file calls: UTF-8 on
// Windows (GetModuleFileNameW, any length, any characters), the loader's
// bytes on POSIX; empty on failure.
std::string ModuleFilePath(const void* base);

}  // namespace os
