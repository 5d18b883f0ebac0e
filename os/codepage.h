// The system's ANSI code page, in which the plugin's byte strings stand.
#pragma once

#include <string>

namespace os {

// Bytes in the ANSI code page as UTF-16.
std::u16string AnsiToUtf16(const std::string& text);
// UTF-16 in the ANSI code page; what it cannot hold comes out as the system
// makes it (a near letter or '?').
std::string Utf16ToAnsi(const std::u16string& text);

}  // namespace os
