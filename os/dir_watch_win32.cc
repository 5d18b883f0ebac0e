#include "os/dir_watch.h"

#include <string>

#include "os/codepage.h"
#include "os/wide_win32.h"

namespace os {

struct DirWatch {
  HANDLE folder;
  HANDLE event;  // manual reset: set when the read completes, reset as the next begins
  OVERLAPPED overlapped;
  std::u16string name;
  // FILE_NOTIFY_INFORMATION records, which begin on DWORD boundaries.
  alignas(DWORD) char buffer[8192];
};

namespace {

const DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

bool BeginRead(DirWatch* watch) {
  watch->overlapped = OVERLAPPED{};
  watch->overlapped.hEvent = watch->event;
  return ReadDirectoryChangesW(watch->folder, watch->buffer, sizeof watch->buffer, FALSE,
                               kChanges, nullptr, &watch->overlapped, nullptr) != 0;
}

// Waits for the read under way to end, so that its buffer may go.
void EndRead(DirWatch* watch) {
  DWORD bytes = 0;
  CancelIoEx(watch->folder, &watch->overlapped);
  GetOverlappedResult(watch->folder, &watch->overlapped, &bytes, TRUE);
}

bool IsName(const FILE_NOTIFY_INFORMATION* record, const std::u16string& name) {
  // File names compare without case, as the file system finds them.
  return CompareStringOrdinal(record->FileName, static_cast<int>(record->FileNameLength / 2),
                              reinterpret_cast<const wchar_t*>(name.data()),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

DirWatch* DirWatchStart(const char* folder, const char* name) {
  const HANDLE handle = CreateFileW(
      WidePath(folder).Wide(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  DirWatch* watch = new DirWatch{handle, event, OVERLAPPED{}, AnsiToUtf16(name), {}};
  if (!BeginRead(watch)) {
    DirWatchStop(watch);
    return nullptr;
  }
  return watch;
}

WaitHandle DirWatchHandle(const DirWatch* watch) {
  return watch != nullptr ? watch->event : kNoWaitHandle;
}

DirChange DirWatchRearm(DirWatch* watch) {
  DWORD bytes = 0;
  if (!GetOverlappedResult(watch->folder, &watch->overlapped, &bytes, FALSE)) {
    if (GetLastError() == ERROR_IO_INCOMPLETE) return DirChange::kNone;  // still under way
    // ERROR_NOTIFY_ENUM_DIR: more changed than the buffer held.
    if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) return DirChange::kBroken;
    bytes = 0;
  }
  // No records: the changes overflowed the buffer, and which file is unknown.
  bool file = bytes == 0;
  for (DWORD at = 0; !file && bytes > 0;) {
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch->buffer + at);
    file = IsName(record, watch->name);
    if (record->NextEntryOffset == 0) break;
    at += record->NextEntryOffset;
  }
  if (!BeginRead(watch)) return DirChange::kBroken;
  return file ? DirChange::kFile : DirChange::kNone;
}

void DirWatchStop(DirWatch* watch) {
  if (watch == nullptr) return;
  EndRead(watch);
  CloseHandle(watch->folder);
  CloseHandle(watch->event);
  delete watch;
}

}  // namespace os
