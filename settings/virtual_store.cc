/*
 * Works out where a virtualized process finds its copy of a file, by matching the path against a
 * list of folders and swapping the drive for the user's VirtualStore.
 */
#include "settings/virtual_store.h"

#include "os/codepage.h"
#include "os/process_token.h"

namespace {

// Only A to Z change, so other letters must match byte for byte.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether path lies inside folder: its start, up to a backslash.
bool Inside(const std::string& path, std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // The backslash check keeps C:\Program Files from matching C:\Program Files (x86)\a.cfg; a path
  // equal to the folder itself is not inside it.
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != '\\') {
    return false;
  }
  for (size_t i = 0; i < folder.size(); ++i) {
    if (Lower(path[i]) != Lower(folder[i])) return false;
  }
  return true;
}

}  // namespace

std::string VirtualStorePath(const std::string& path, const std::vector<std::string>& folders,
                             const std::string& localAppData) {
  if (localAppData.empty() || path.size() < 3 || path[1] != ':' || path[2] != '\\') {
    return std::string();
  }
  for (const std::string& folder : folders) {
    // Dropping two characters removes the drive but keeps the backslash: C:\Games\a.cfg becomes
    // localAppData\VirtualStore\Games\a.cfg.
    if (Inside(path, folder)) return localAppData + "\\VirtualStore" + path.substr(2);
  }
  return std::string();
}

std::string VirtualStoreCopyInUse(const std::string& path) {
  if (!os::FileVirtualizationEnabled()) return std::string();
  // The system's folders in the form of the plugin's paths.
  std::vector<std::string> folders = os::VirtualizedFolders();
  for (std::string& folder : folders) folder = os::AnsiToPath(folder);
  return VirtualStorePath(path, folders, os::AnsiToPath(os::LocalAppDataFolder()));
}
