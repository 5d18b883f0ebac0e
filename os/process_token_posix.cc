/*
 * Reports no virtualization, with empty results that mean there are no such folders.
 */
#include "os/process_token.h"

namespace os {

bool FileVirtualizationEnabled() {
  return false;
}

std::vector<std::string> VirtualizedFolders() {
  return {};
}

std::string LocalAppDataFolder() {
  return std::string();
}

}  // namespace os
