/*
 * Opens a plugin library and fills a PluginExports with the addresses found in it by name.
 * LoadPlugin opens the library, then hands each name to Resolve, which stores one pointer or
 * prints what is missing. LoadFailure runs only when opening fails. On success the library is left
 * open in *library, since the stored pointers lead into it.
 */
#include "tools/plugin-host/plugin_library.h"

#include "os/file.h"
#include "os/library.h"
#include "tools/plugin-host/console_output.h"

namespace {

// In plain words, before the system's own text, why path did not load.
const char* LoadFailure(const std::string& path) {
  // Opening the path as a plain file sorts the causes: if that works, the file exists and is
  // readable, so its format or a dependency is left to blame.
  os::FileHandle file = os::FileOpenRead(path.c_str());
  if (file == os::kInvalidFile) {
    return os::IsFileNotFound(os::FileLastError()) ? "no such file" : "the file cannot be read";
  }
  os::FileClose(file);
  return "not a plugin library for this platform (a 32-bit Windows DLL on Windows),"
         " or a library it needs is missing";
}

// F is deduced from the field passed as target. The lookup goes by name alone, so the cast relies
// on the plugin having been built with matching declarations.
template <typename F>
bool Resolve(os::LibraryHandle library, const char* name, F* target) {
  void* symbol = os::LibrarySymbol(library, name);
  if (symbol == nullptr) {
    std::string reason = os::LibraryLastError();
    PrintLine("ERROR export %s missing: %s", name, reason.c_str());
    return false;
  }
  *target = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

int LoadPlugin(const std::string& path, os::LibraryHandle* library, PluginExports* exports) {
  *library = os::LibraryOpen(path.c_str());
  if (*library == nullptr) {
    std::string reason = os::LibraryLastError();  // before anything else can change it
    PrintLine("ERROR cannot load %s: %s; the system says: %s", path.c_str(), LoadFailure(path),
              reason.c_str());
    return 3;
  }
  PluginExports& e = *exports;
  // &= calls Resolve even when ok is already false, where && would stop at the first missing name.
  bool ok = true;
  // Every name is looked up, so that one run lists all that are missing.
  ok &= Resolve(*library, "GetPhoneInterfaceDescription", &e.getPhoneInterfaceDescription);
  ok &= Resolve(*library, "SetCallbacks", &e.setCallbacks);
  ok &= Resolve(*library, "GetPhoneCapabilities", &e.getPhoneCapabilities);
  ok &= Resolve(*library, "ShowSettings", &e.showSettings);
  ok &= Resolve(*library, "Connect", &e.connect);
  ok &= Resolve(*library, "Disconnect", &e.disconnect);
  ok &= Resolve(*library, "GetPhoneSettings", &e.getPhoneSettings);
  ok &= Resolve(*library, "SavePhoneSettings", &e.savePhoneSettings);
  ok &= Resolve(*library, "SetRegistrationState", &e.setRegistrationState);
  ok &= Resolve(*library, "SetCallState", &e.setCallState);
  ok &= Resolve(*library, "Ring", &e.ring);
  ok &= Resolve(*library, "SetPagingTxCallback", &e.setPagingTxCallback);
  ok &= Resolve(*library, "SetPagingTxState", &e.setPagingTxState);
  ok &= Resolve(*library, "SetClearDialCallback", &e.setClearDialCallback);
  ok &= Resolve(*library, "SetSetVariableCallback", &e.setSetVariableCallback);
  ok &= Resolve(*library, "SetClearVariableCallback", &e.setClearVariableCallback);
  if (!ok) {
    // Pointers already stored in *exports are stale after this, so use them only when the result
    // is 0.
    os::LibraryClose(*library);
    *library = nullptr;
    return 4;
  }
  return 0;
}
