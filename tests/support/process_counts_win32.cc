#define PSAPI_VERSION 2
#include <windows.h>
// windows.h first
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process_counts.h"

namespace {

// Under Wine the process is also a Linux process, whose counts its /proc
// shows: for a Wine that answers the handle or memory calls with 0.
void FromLinuxProc(ProcessCounts* counts) {
  // Wine maps Z: to the Unix root by default. Where the path does not exist the stream fails at
  // once and the loop reads nothing.
  std::ifstream status("Z:\\proc\\self\\status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:" && counts->privateKiB <= 0) status >> counts->privateKiB;
    std::getline(status, key);
  }
  if (counts->handles <= 0) {
    std::error_code error;
    long n = 0;
    for (std::filesystem::directory_iterator it("Z:\\proc\\self\\fd", error), end;
         !error && it != end; it.increment(error)) {
      ++n;
    }
    // An unreadable directory leaves n at 0, and the earlier value then stands.
    if (n > 0) counts->handles = n;
  }
}

// The handles open now, as the system's list of every process's handles
// shows them: under Wine GetProcessHandleCount seems to follow the most
// handles ever open at once, and does not come down (233 to 264 over ninety
// connects on a loaded machine, while this process's entries in the list
// went from 44 to 45); on Windows the two agree. -1 when the list cannot be
// had.
long ListedHandles() {
  using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  struct Entry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG access;
    USHORT backTrace, type;
    ULONG attributes, reserved;
  };
  struct List {  // SYSTEM_HANDLE_INFORMATION_EX
    ULONG_PTR count, reserved;
    Entry entries[1];
  };
  const ULONG kSystemExtendedHandleInformation = 64;
  FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
  if (proc == nullptr) return -1;
  QuerySystemInformation query;
  memcpy(&query, &proc, sizeof query);
  std::vector<char> buffer(1 << 20);
  for (int tries = 0; tries < 6; ++tries) {
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      const List* list = reinterpret_cast<const List*>(buffer.data());
      long mine = 0;
      for (ULONG_PTR i = 0; i < list->count; ++i) {
        if (list->entries[i].processId == GetCurrentProcessId()) ++mine;
      }
      return mine;
    }
    if (status != static_cast<LONG>(0xC0000004)) return -1;  // STATUS_INFO_LENGTH_MISMATCH
    buffer.resize(buffer.size() * 2);
  }
  return -1;
}

}  // namespace

ProcessCounts CurrentProcessCounts() {
  ProcessCounts counts;
  counts.handles = ListedHandles();
  DWORD handles = 0;
  if (counts.handles <= 0 && GetProcessHandleCount(GetCurrentProcess(), &handles)) {
    counts.handles = handles;
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    counts.privateKiB = static_cast<long>(memory.PrivateUsage / 1024);
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    counts.threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++counts.threads;
    }
    CloseHandle(snapshot);
  }
  if (counts.handles <= 0 || counts.privateKiB <= 0) FromLinuxProc(&counts);
  return counts;
}
