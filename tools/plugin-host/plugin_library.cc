#include "tools/plugin-host/plugin_library.h"

#include "os/library.h"
#include "tools/plugin-host/console_output.h"

namespace {

template <typename F>
bool Resolve(os::LibraryHandle library, const char* name, F* target) {
  void* symbol = os::LibrarySymbol(library, name);
  if (symbol == nullptr) {
    PrintLine("ERROR export %s missing (error %d)", name, os::LibraryLastError());
    return false;
  }
  *target = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

int LoadPlugin(const std::string& path, os::LibraryHandle* library, PluginExports* exports) {
  *library = os::LibraryOpen(path.c_str());
  if (*library == nullptr) {
    PrintLine("ERROR cannot load %s (error %d)", path.c_str(), os::LibraryLastError());
    return 3;
  }
  PluginExports& e = *exports;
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
    os::LibraryClose(*library);
    *library = nullptr;
    return 4;
  }
  return 0;
}
