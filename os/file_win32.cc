#include <cstring>

#include "os/file.h"
#include "os/wide_win32.h"

namespace os {

FileHandle FileOpenRead(const char* path) {
  // Sharing delete too: an editor that renames its new file over this one
  // while it is read must not fail.
  return CreateFileW(WidePath(path).Wide(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

const bool kFileWritersShow = true;

FileHandle FileOpenReadWithoutWriters(const char* path) {
  return CreateFileW(WidePath(path).Wide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle FileCreate(const char* path) {
  return CreateFileW(WidePath(path).Wide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHandle FileOpenAppendShared(const char* path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // whoever else writes. FILE_READ_ATTRIBUTES is what GetFileSizeEx needs.
  return CreateFileW(WidePath(path).Wide(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

namespace {

// A file's identity on its volume: FileIdInfo where the system has it
// (Windows 8 on; a query of the handle alone, which under Wine is no trip to
// the wineserver), else the volume serial and file index of
// GetFileInformationByHandle.
bool FileIdentity(HANDLE file, FILE_ID_INFO* id) {
  *id = FILE_ID_INFO{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, id, sizeof *id)) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  id->VolumeSerialNumber = info.dwVolumeSerialNumber;
  memcpy(id->FileId.Identifier, &info.nFileIndexLow, sizeof info.nFileIndexLow);
  memcpy(id->FileId.Identifier + 4, &info.nFileIndexHigh, sizeof info.nFileIndexHigh);
  return true;
}

}  // namespace

bool FileIsAt(FileHandle file, const char* path) {
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      standard.DeletePending) {
    return false;
  }
  // First a look that opens nothing: the path's size and last write as the
  // open file's are the same file in practice. Both from queries of the
  // handle alone (GetFileInformationByHandle would ask for the volume too,
  // which under Wine is a round trip to the mount manager every batch).
  WIN32_FILE_ATTRIBUTE_DATA atPath;
  FILE_BASIC_INFO basic;
  if (GetFileAttributesExW(WidePath(path).Wide(), GetFileExInfoStandard, &atPath) &&
      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      atPath.nFileSizeLow == static_cast<DWORD>(standard.EndOfFile.QuadPart) &&
      atPath.nFileSizeHigh == static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32) &&
      atPath.ftLastWriteTime.dwLowDateTime == static_cast<DWORD>(basic.LastWriteTime.QuadPart) &&
      atPath.ftLastWriteTime.dwHighDateTime ==
          static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32)) {
    return true;
  }
  FILE_ID_INFO open;
  if (!FileIdentity(file, &open)) return false;
  // Attributes only: opening for them shares everything and blocks no one.
  const HANDLE named = CreateFileW(WidePath(path).Wide(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  FILE_ID_INFO id;
  const bool same = FileIdentity(named, &id) && id.VolumeSerialNumber == open.VolumeSerialNumber &&
                    memcmp(&id.FileId, &open.FileId, sizeof id.FileId) == 0;
  CloseHandle(named);
  return same;
}

int64_t FileSize(FileHandle file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? static_cast<int64_t>(size.QuadPart) : -1;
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
  return DeleteFileW(WidePath(path).Wide()) != 0;
}

bool ReplaceFile(const char* from, const char* to) {
  const WidePath source(from);
  const WidePath target(to);
  const DWORD attributes = GetFileAttributesW(target.Wide());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // The marks a user sets, carried over whatever the replace keeps itself.
    const DWORD kMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE;
    if ((attributes & kMarks) != 0) SetFileAttributesW(source.Wide(), attributes & kMarks);
    if (ReplaceFileW(target.Wide(), source.Wide(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      return true;
    }
    const DWORD error = GetLastError();
    // Without a backup file, a failure to move from leaves nothing under to
    // (or the old file under another name) and from under its own name:
    // from is put in its place now, so that the name never stays empty.
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      return false;
    }
    // Its failure (a scanner holding from: a sharing violation) is the one
    // to try again on.
    return MoveFileExW(source.Wide(), target.Wide(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  return MoveFileExW(source.Wide(), target.Wide(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FileRename(const char* from, const char* to) {
  return MoveFileExW(WidePath(from).Wide(), WidePath(to).Wide(), MOVEFILE_REPLACE_EXISTING) != 0;
}

int64_t FileAgeUs(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).Wide(), GetFileExInfoStandard, &data)) return -1;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
  };
  const int64_t age = (ticks(now) - ticks(data.ftLastWriteTime)) / 10;  // 100 ns ticks
  return age > 0 ? age : 0;
}

int FileLastError() {
  return static_cast<int>(GetLastError());
}

bool IsFileNotFound(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsFileBusy(int error) {
  // Access denied is for good (a folder the user may not write): trying
  // again only holds up Disconnect.
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // ReplaceFileW's words for a file held without FILE_SHARE_DELETE.
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return true;
    default:
      return false;
  }
}

std::string FileErrorText(int error) {
  char text[512];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // The message ends in a full stop and a line break; it goes inside a line.
  while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n' || text[size - 1] == ' ' ||
                      text[size - 1] == '.')) {
    --size;
  }
  if (size == 0) return "error " + std::to_string(error);
  return std::string(text, size);
}

bool FileIsReadOnly(const char* path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).Wide());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace os
