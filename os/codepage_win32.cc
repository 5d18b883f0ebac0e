/*
 * Converts text between the ANSI code page, UTF-16 and UTF-8 paths. The four direct conversions
 * call the system twice, first for the length and then to fill a string of that size. The two
 * others chain them through UTF-16.
 */
#include <windows.h>

#include "os/codepage.h"
#include "os/wide_win32.h"

namespace os {

std::u16string AnsiToUtf16(const std::string& text) {
  // The system call fails on a length of 0, so empty text returns early.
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
  // Counts bytes, not characters: a double-byte code page can need two for one unit.
  int count = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, size, &ansi[0], count, nullptr, nullptr);
  return ansi;
}

std::u16string PathToUtf16(const std::string& path) {
  if (path.empty()) return std::u16string();
  const int size = static_cast<int>(path.size());
  int count = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
  std::u16string wide(static_cast<size_t>(count), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), size, reinterpret_cast<wchar_t*>(&wide[0]), count);
  return wide;
}

std::string Utf16ToPath(const std::u16string& wide) {
  if (wide.empty()) return std::string();
  const wchar_t* text = reinterpret_cast<const wchar_t*>(wide.data());
  const int size = static_cast<int>(wide.size());
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  int count = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, &path[0], count, nullptr, nullptr);
  return path;
}

std::string PathForLog(const std::string& path) {
  // With code page 1252, é goes from two UTF-8 bytes to one UTF-16 unit to one byte.
  return Utf16ToAnsi(PathToUtf16(path));
}

std::string AnsiToPath(const std::string& ansi) {
  return Utf16ToPath(AnsiToUtf16(ansi));
}

}  // namespace os
