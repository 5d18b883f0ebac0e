// The host's callbacks for the tests that load the real library themselves:
// each call becomes a line of a recorder's ("LOG ...", "SET State=3",
// "CLEAR Conn"), the variables by their suffix only, since the base name
// differs between the builds.
#pragma once

#include <string>

#include "os/library.h"
#include "plugin/exports.h"

namespace recorded_host {

inline std::string Suffix(const std::string& name) {
  for (const char* suffix : {"State", "Conn"}) {
    const size_t n = std::char_traits<char>::length(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) return suffix;
  }
  return name;
}

// Recorder: anything with Add(std::string), handed over as the context.
template <typename Recorder>
struct Callbacks {
  static Recorder* From(HostContext context) { return reinterpret_cast<Recorder*>(context); }
  static int32_t PLUGIN_CALL Log(HostContext context, const char* text) {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    From(context)->Add("LOG " + line);
    return 0;
  }
  static int32_t PLUGIN_CALL Set(HostContext context, const char* name, const char* value) {
    From(context)->Add("SET " + Suffix(name) + "=" + value);
    return 0;
  }
  static int32_t PLUGIN_CALL Clear(HostContext context, const char* name) {
    From(context)->Add("CLEAR " + Suffix(name));
    return 0;
  }
};

template <typename F>
F Export(os::LibraryHandle library, const char* name) {
  return reinterpret_cast<F>(os::LibrarySymbol(library, name));
}

// Gives the library recorder's callbacks, as a host does before Connect.
template <typename Recorder>
void Attach(os::LibraryHandle library, Recorder* recorder) {
  Export<decltype(&SetCallbacks)>(library, "SetCallbacks")(
      reinterpret_cast<HostContext>(recorder), Callbacks<Recorder>::Log, nullptr, nullptr);
  Export<decltype(&SetSetVariableCallback)>(library, "SetSetVariableCallback")(
      Callbacks<Recorder>::Set);
  Export<decltype(&SetClearVariableCallback)>(library, "SetClearVariableCallback")(
      Callbacks<Recorder>::Clear);
}

}  // namespace recorded_host
