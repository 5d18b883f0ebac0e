#include "tools/plugin-host/import_patch.h"

namespace import_patch {

// A shared object's calls are not patched here: there is no cancel that
// could fail in the way it does on Windows.
int MakeCancelsFail(os::LibraryHandle) { return -1; }

int Patch(os::LibraryHandle, void* (*)(const char*)) { return -1; }

}  // namespace import_patch
