#include "os/dir_watch.h"

#include <string>

#include "os/codepage.h"
#include "os/wide_win32.h"

namespace os {

struct DirWatch {
  HANDLE folder;
  HANDLE event;  // manual reset: set when the read completes, reset as the next begins
  OVERLAPPED overlapped;
  bool pending;  // a read is under way
  std::u16string name;
  std::u16string shortName;  // its 8.3 name where the volume has one; empty until known
  std::u16string path;       // of the file, for its short name
  // FILE_NOTIFY_INFORMATION records, which begin on DWORD boundaries.
  alignas(DWORD) char buffer[8192];
};

namespace {

const DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// Waits for the read under way to end, so that its buffer may go.
void EndRead(DirWatch* watch) {
  if (!watch->pending) return;
  DWORD bytes = 0;
  CancelIoEx(watch->folder, &watch->overlapped);
  GetOverlappedResult(watch->folder, &watch->overlapped, &bytes, TRUE);
  watch->pending = false;
}

bool Same(const wchar_t* name, int length, const std::u16string& wanted) {
  // File names compare without case, as the file system finds them.
  return !wanted.empty() &&
         CompareStringOrdinal(name, length, reinterpret_cast<const wchar_t*>(wanted.data()),
                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

// The file part of the file's 8.3 name; empty when it has none or no file
// is there.
std::u16string ShortName(const std::u16string& path) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length =
      GetShortPathNameW(reinterpret_cast<const wchar_t*>(path.c_str()), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::u16string();
  std::u16string full(reinterpret_cast<const char16_t*>(shortPath), length);
  const size_t slash = full.find_last_of(u"\\/");
  return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

// A change record names the file by its long name or, the documentation
// says, by its short one.
bool IsName(DirWatch* watch, const FILE_NOTIFY_INFORMATION* record) {
  const int length = static_cast<int>(record->FileNameLength / 2);
  if (Same(record->FileName, length, watch->name)) return true;
  if (watch->shortName.empty()) watch->shortName = ShortName(watch->path);
  return Same(record->FileName, length, watch->shortName);
}

}  // namespace

DirWatch* DirWatchStart(const char* folder, const char* name, int* error) {
  const HANDLE handle = CreateFileW(
      WidePath(folder).Wide(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = static_cast<int>(GetLastError());
    CloseHandle(handle);
    return nullptr;
  }
  std::string file = folder;
  if (!file.empty() && file.back() != '\\') file += '\\';
  file += name;
  DirWatch* watch = new DirWatch{handle, event, OVERLAPPED{}, false, PathToUtf16(name), {},
                                 PathToUtf16(file), {}};
  watch->shortName = ShortName(watch->path);
  return watch;
}

bool DirWatchArm(DirWatch* watch, int* error) {
  if (watch->pending) return true;
  watch->overlapped = OVERLAPPED{};
  watch->overlapped.hEvent = watch->event;
  ResetEvent(watch->event);
  if (!ReadDirectoryChangesW(watch->folder, watch->buffer, sizeof watch->buffer, FALSE, kChanges,
                             nullptr, &watch->overlapped, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  watch->pending = true;
  return true;
}

WaitHandle DirWatchHandle(const DirWatch* watch) {
  return watch != nullptr && watch->pending ? watch->event : kNoWaitHandle;
}

DirChange DirWatchTake(DirWatch* watch, int* error) {
  if (!watch->pending) return DirChange::kNone;
  DWORD bytes = 0;
  if (!GetOverlappedResult(watch->folder, &watch->overlapped, &bytes, FALSE)) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_IO_INCOMPLETE) return DirChange::kNone;  // still under way
    watch->pending = false;
    *error = static_cast<int>(failure);
    // More changed than the buffer held: which file is unknown.
    if (failure == ERROR_NOTIFY_ENUM_DIR) return DirChange::kFile;
    if (failure == ERROR_OPERATION_ABORTED) return DirChange::kCancelled;
    return DirChange::kBroken;
  }
  watch->pending = false;
  // No records: the changes overflowed the buffer, and which file is unknown.
  bool file = bytes == 0;
  for (DWORD at = 0; !file && bytes > 0;) {
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch->buffer + at);
    file = IsName(watch, record);
    if (record->NextEntryOffset == 0) break;
    at += record->NextEntryOffset;
  }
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
