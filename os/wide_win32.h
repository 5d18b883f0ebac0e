// Paths in the ANSI code page as the wide strings of the W functions; for the
// Windows backends only.
#pragma once

#include <string>

#include "os/codepage.h"

namespace os {

inline std::wstring WidePath(const char* path) {
  const std::u16string wide = AnsiToUtf16(path);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace os
