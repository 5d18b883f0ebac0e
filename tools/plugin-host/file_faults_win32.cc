#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/file_faults.h"
#include "tools/plugin-host/import_patch.h"

namespace file_faults {
namespace {

// Set by Install on the main thread before the plugin runs.
bool noChangeNotify = false;
DWORD replaceFaultMs = 0;

// The folder reads begun by this thread, for EndOfThread.
struct Read {
  HANDLE folder;
  OVERLAPPED* overlapped;
};
thread_local std::vector<Read> readsOfThisThread;

BOOL WINAPI ReadChanges(HANDLE folder, LPVOID buffer, DWORD size, BOOL subtree, DWORD filter,
                        LPDWORD returned, LPOVERLAPPED overlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (noChangeNotify) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  const BOOL ok =
      ReadDirectoryChangesW(folder, buffer, size, subtree, filter, returned, overlapped, routine);
  if (ok) readsOfThisThread.push_back({folder, overlapped});
  return ok;
}

// The replace fault: its window opens at the first ReplaceFileW.
std::atomic<DWORD> faultStart{0};
std::atomic<bool> faultStarted{false};
std::wstring faultName;  // the replaced file's name; written before faultStarted

bool InFaultWindow() {
  return faultStarted.load() && GetTickCount() - faultStart.load() < replaceFaultMs;
}

BOOL WINAPI Replace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                    LPVOID exclude, LPVOID reserved) {
  if (replaceFaultMs > 0 && !faultStarted.load()) {
    faultName = replaced;
    faultStart = GetTickCount();
    faultStarted = true;
  }
  if (InFaultWindow()) {
    // As Windows leaves it without a backup name: the replaced file gone,
    // the replacement under its own name.
    DeleteFileW(replaced);
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
  }
  return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI Move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (InFaultWindow() && to != nullptr && lstrcmpiW(to, faultName.c_str()) == 0) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

void* StandIn(const char* name) {
  if (strcmp(name, "ReadDirectoryChangesW") == 0) return reinterpret_cast<void*>(ReadChanges);
  if (replaceFaultMs > 0 && strcmp(name, "ReplaceFileW") == 0) {
    return reinterpret_cast<void*>(Replace);
  }
  if (replaceFaultMs > 0 && strcmp(name, "MoveFileExW") == 0) return reinterpret_cast<void*>(Move);
  return nullptr;
}

DWORD Sharing(const std::string& letters) {
  DWORD share = 0;
  for (char c : letters) {
    if (c == 'r') share |= FILE_SHARE_READ;
    if (c == 'w') share |= FILE_SHARE_WRITE;
    if (c == 'd') share |= FILE_SHARE_DELETE;
  }
  return share;
}

// "edit MODE MS SOURCE PATH" on a thread of its own.
void Edit(const std::string& mode, DWORD ms, const std::string& source, const std::string& path) {
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool inPlace = mode == "inplace";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            inPlace ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                    : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, inPlace ? OPEN_EXISTING : TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    PrintLine("ERROR edit %s: CreateFile failed with error %lu", path.c_str(), GetLastError());
    return;
  }
  PrintLine("EDITING %s", path.c_str());
  std::thread([=] {
    Sleep(ms);
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    PrintLine("SAVED %s", path.c_str());
  }).detach();
}

}  // namespace

bool InstallOs(os::LibraryHandle plugin, const Faults& faults, std::string* error) {
  noChangeNotify = faults.noChangeNotify;
  replaceFaultMs = static_cast<DWORD>(faults.replaceFaultSeconds * 1000);
  if (import_patch::Patch(plugin, StandIn) < 0) {
    *error = "the plugin's imports cannot be patched";
    return false;
  }
  return true;
}

bool CommandOs(const std::string& line, void** held, std::string* heldPath) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "hold-sharing") {
    std::string letters;
    words >> letters >> std::ws;
    std::getline(words, *heldPath);
    HANDLE file = CreateFileA(heldPath->c_str(), GENERIC_READ, Sharing(letters), nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      PrintLine("ERROR hold-sharing %s: CreateFile failed with error %lu", heldPath->c_str(),
                GetLastError());
      *held = nullptr;
    } else {
      *held = file;
    }
    return true;
  }
  if (command == "edit") {
    std::string mode, source, path;
    DWORD ms = 0;
    words >> mode >> ms >> source >> std::ws;
    std::getline(words, path);
    Edit(mode, ms, source, path);
    return true;
  }
  return false;
}

void EndOfThread() {
  // What Windows does to every I/O a thread began when the thread ends.
  // (Wine's CancelIo does not reach a folder read; CancelIoEx of the one
  // read does.) A read that already ended is not found: nothing happens.
  int cancelled = 0;
  for (const Read& read : readsOfThisThread) {
    cancelled += CancelIoEx(read.folder, read.overlapped) ? 1 : 0;
  }
  PrintLine("THREAD ended: %d of its %d folder reads cancelled", cancelled,
            static_cast<int>(readsOfThisThread.size()));
  readsOfThisThread.clear();
}

long HandleCount() {
  // GetProcessHandleCount answers 0 under Wine: the handle table is probed
  // instead, value by value (handles are multiples of 4, and a process of
  // this size has far fewer than 2,048).
  long count = 0;
  for (uintptr_t value = 4; value < 8192; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

}  // namespace file_faults
