// One fixed code page, Windows-1252, so that the portable code and its tests
// behave here as on a western Windows. No best-fit letters: what 1252 cannot
// hold becomes '?'.
#include "os/codepage.h"

namespace os {

namespace {

// 0x80..0x9F; the five bytes 1252 leaves free map to the same control codes,
// as Windows maps them.
const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string AnsiToUtf16(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    wide.push_back(byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte});
  }
  return wide;
}

std::string PathForLog(const std::string& path) { return path; }

std::string AnsiToPath(const std::string& ansi) { return ansi; }

std::string Utf16ToAnsi(const std::u16string& text) {
  std::string ansi;
  ansi.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80 || (unit >= 0xA0 && unit < 0x100)) {
      ansi.push_back(static_cast<char>(unit));
      continue;
    }
    char byte = '?';
    for (int k = 0; k < 32; ++k) {
      if (kHigh[k] == unit) byte = static_cast<char>(0x80 + k);
    }
    // A pair of surrogates is one character, and one '?'.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      ++i;
    }
    ansi.push_back(byte);
  }
  return ansi;
}

}  // namespace os
