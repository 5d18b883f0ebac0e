#include "os/library.h"
#include "os/wide_win32.h"

namespace os {

LibraryHandle LibraryOpen(const char* path) {
  // A file that is no DLL must come back as an error code, not as a box.
  DWORD previous = 0;
  BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  LibraryHandle library = LoadLibraryW(WidePath(path).Wide());
  DWORD error = GetLastError();
  if (quiet) SetThreadErrorMode(previous, nullptr);
  SetLastError(error);
  return library;
}

void* LibrarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void LibraryClose(LibraryHandle library) {
  FreeLibrary(library);
}

bool LibraryIsLoaded(const char* path) {
  return GetModuleHandleW(WidePath(path).Wide()) != nullptr;
}

std::string LibraryLastError() {
  DWORD error = GetLastError();
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  // Messages such as "%1 is not a valid Win32 application." name the file.
  for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, "the file");
  if (!text.empty()) text += ' ';
  return text + "(error " + std::to_string(error) + ")";
}

}  // namespace os
