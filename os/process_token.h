// File virtualization: a 32-bit program without a manifest that runs with it
// (TokenVirtualizationEnabled in its token) reads and writes files under the
// protected folders through the user's VirtualStore. Never on POSIX.
#pragma once

#include <string>
#include <vector>

namespace os {

bool FileVirtualizationEnabled();
// The folders Windows virtualizes (Program Files, the Windows folder), and the
// user's local application data folder under which the VirtualStore lies;
// empty where there is none.
std::vector<std::string> VirtualizedFolders();
std::string LocalAppDataFolder();

}  // namespace os
