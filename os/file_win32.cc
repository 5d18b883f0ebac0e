#include "os/file.h"

namespace os {

FileHandle FileOpenRead(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle FileCreate(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

int FileRead(FileHandle file, void* buffer, int size) {
  DWORD count = 0;
  if (!::ReadFile(file, buffer, static_cast<DWORD>(size), &count, nullptr)) return -1;
  return static_cast<int>(count);
}

int FileWrite(FileHandle file, const void* data, int size) {
  DWORD count = 0;
  if (!::WriteFile(file, data, static_cast<DWORD>(size), &count, nullptr)) return -1;
  return static_cast<int>(count);
}

bool FileFlush(FileHandle file) {
  return FlushFileBuffers(file) != 0;
}

bool FileClose(FileHandle file) {
  return CloseHandle(file) != 0;
}

bool FileRemove(const char* path) {
  return DeleteFileA(path) != 0;
}

bool ReplaceFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

int FileLastError() {
  return static_cast<int>(GetLastError());
}

bool IsFileNotFound(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace os
