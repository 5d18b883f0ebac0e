/*
 * Converts between the ANSI code page and UTF-16 by asking the system twice each way, first for
 * the length and then for the text.
 */
#include <windows.h>

#include "os/codepage.h"

namespace os {

std::u16string AnsiToUtf16(const std::string& text) {
  // The system calls treat a length of 0 as an error, so an empty string is answered here.
  if (text.empty()) return std::u16string();
  const int size = static_cast<int>(text.size());
  int count = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::u16string wide(static_cast<size_t>(count), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(&wide[0]), count);
  return wide;
}

std::string Utf16ToAnsi(const std::u16string& text) {
  if (text.empty()) return std::string();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  int count = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, size, &ansi[0], count, nullptr, nullptr);
  return ansi;
}

}  // namespace os
