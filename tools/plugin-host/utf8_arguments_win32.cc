#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <string>
#include <vector>

#include "os/wide_win32.h"
#include "tools/plugin-host/utf8_arguments.h"

namespace platform {

void Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Kept for the process's life: argv points into them.
  static std::vector<std::string> arguments;
  arguments.clear();
  for (int i = 0; i < count; ++i) {
    arguments.push_back(os::Utf16ToPath(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  if (count != argc) return;
  for (int i = 0; i < argc; ++i) argv[i] = &arguments[static_cast<size_t>(i)][0];
}

}  // namespace platform
