// The system's ANSI code page, in which the plugin's byte strings stand.
#pragma once

#include <string>

namespace os {

// Bytes in the ANSI code page as UTF-16.
std::u16string AnsiToUtf16(const std::string& text);
// UTF-16 in the ANSI code page; what it cannot hold comes out as the system
// makes it (a near letter or '?').
std::string Utf16ToAnsi(const std::u16string& text);

// A file path as the plugin holds it (UTF-8 on Windows, so that the wide
// calls reach any name; the system's own bytes on POSIX) in the ANSI code
// page, for a log line: what the page cannot hold comes out as the system
// makes it.
std::string PathForLog(const std::string& path);
// A path in the ANSI code page (as the system's A calls give one) in the
// plugin's form for file paths.
std::string AnsiToPath(const std::string& ansi);

}  // namespace os
