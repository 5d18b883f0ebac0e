#include <windows.h>

#include "os/process_token.h"

namespace os {

bool FileVirtualizationEnabled() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD enabled = 0;
  DWORD size = 0;
  const BOOL known =
      GetTokenInformation(token, TokenVirtualizationEnabled, &enabled, sizeof enabled, &size);
  CloseHandle(token);
  return known && enabled != 0;
}

namespace {

std::string Variable(const char* name) {
  char value[MAX_PATH];
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  return size > 0 && size < sizeof value ? std::string(value, size) : std::string();
}

}  // namespace

// The folders as the system names them for this process; a 32-bit process on
// 64-bit Windows has both Program Files folders.
std::vector<std::string> VirtualizedFolders() {
  std::vector<std::string> folders;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
    const std::string folder = Variable(name);
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::string LocalAppDataFolder() {
  return Variable("LOCALAPPDATA");
}

}  // namespace os
