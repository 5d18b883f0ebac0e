// The plugin's file paths, held in UTF-8, as the wide strings of the W
// functions; for the Windows backends only.
#pragma once

#include <string>

#include "os/codepage.h"

namespace os {

// A path in UTF-8 as UTF-16, and back.
std::u16string PathToUtf16(const std::string& path);
std::string Utf16ToPath(const std::u16string& wide);

// Held as UTF-16 text: std::wstring would link the library's whole wide
// string (some 35 KB of the DLL). Wide() gives the W functions their type.
class WidePath {
 public:
  explicit WidePath(const char* path) : text_(PathToUtf16(path)) {}
  const wchar_t* Wide() const { return reinterpret_cast<const wchar_t*>(text_.c_str()); }

 private:
  std::u16string text_;
};

}  // namespace os
