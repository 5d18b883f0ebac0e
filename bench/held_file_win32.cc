/*
 * Holds a file through one Win32 handle opened without delete sharing, so others cannot delete or
 * rename it until Release.
 */
#include <windows.h>

#include "bench/held_file.h"

namespace bench {

HeldFile::HeldFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = file;
}

HeldFile::~HeldFile() { Release(); }

bool HeldFile::Held() const { return handle_ != nullptr; }

void HeldFile::SaveAndRelease(const std::string& bytes) {
  if (handle_ == nullptr) return;
  DWORD written = 0;
  // SetEndOfFile cuts at the file pointer, so that moves to 0 first.
  SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(handle_);
  WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  Release();
}

void HeldFile::Release() {
  if (handle_ != nullptr) CloseHandle(handle_);
  // Null makes the destructor's Release after SaveAndRelease do nothing.
  handle_ = nullptr;
}

}  // namespace bench
