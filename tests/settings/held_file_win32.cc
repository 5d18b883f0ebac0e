/*
 * Keeps a file open until Release or the destructor.
 */
#include <windows.h>

#include "tests/settings/held_file.h"

HeldFile::HeldFile(const std::string& path) {
  // Share mode 0 makes other opens fail while this handle lives.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = file;
  held_ = true;
}

HeldFile::~HeldFile() {
  Release();
}

void HeldFile::Release() {
  if (held_) CloseHandle(static_cast<HANDLE>(handle_));
  // Keeps a second Release from closing the handle twice.
  held_ = false;
}
