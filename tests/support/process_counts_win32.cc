// Asks the Win32 API for handles, private memory and threads, then turns to the Linux /proc files
// for a handle or memory figure that is still not positive. The thread count comes from the
// snapshot alone.
#define PSAPI_VERSION 2
#include <windows.h>
// windows.h first
#include <psapi.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process_counts.h"

namespace {

// Under Wine the process is also a Linux process, whose counts its /proc
// shows; Wine answers the handle and memory calls with 0.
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

}  // namespace

ProcessCounts CurrentProcessCounts() {
  ProcessCounts counts;
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) counts.handles = handles;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    counts.privateKiB = static_cast<long>(memory.PrivateUsage / 1024);
  }
  // A thread snapshot covers the whole system whatever process id is passed, so the loop has to
  // filter by owner.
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
