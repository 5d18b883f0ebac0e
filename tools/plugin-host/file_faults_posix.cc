#include "tools/plugin-host/file_faults.h"

namespace file_faults {

// POSIX has no sharing modes, no import tables and no I/O tied to a thread.
bool InstallOs(os::LibraryHandle, const Faults& faults, std::string* error) {
  if (faults.replaceFaultSeconds > 0 || faults.noChangeNotify) {
    *error = "the file faults patch a Windows DLL's imports; this platform has none";
    return false;
  }
  return true;
}

bool CommandOs(const std::string&, void**, std::string*) { return false; }

void EndOfThread() {}

long HandleCount() { return -1; }

}  // namespace file_faults
