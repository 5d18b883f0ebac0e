#include <windows.h>

#include <string>
#include <vector>

#include "os/wide_win32.h"
#include "tools/plugin-host/utf8_arguments.h"

// The C runtime's own wide arguments (msvcrt.dll, which the host imports
// anyway): no further DLL.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                              int* startInfo);

namespace platform {

void Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  int startInfo = 0;
  if (__wgetmainargs(&count, &wide, &env, 0, &startInfo) != 0 || wide == nullptr) return;
  // Kept for the process's life: argv points into them.
  static std::vector<std::string> arguments;
  arguments.clear();
  for (int i = 0; i < count; ++i) {
    arguments.push_back(os::Utf16ToPath(reinterpret_cast<const char16_t*>(wide[i])));
  }
  if (count != argc) return;
  for (int i = 0; i < argc; ++i) argv[i] = &arguments[static_cast<size_t>(i)][0];
}

}  // namespace platform
