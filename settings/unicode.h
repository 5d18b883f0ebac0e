// UTF-8 and UTF-16 for settings files that come in them.
#pragma once

#include <string>

// Every UTF-16 code unit sequence, a lone surrogate too, so that an odd file
// comes back unchanged through Utf8ToUtf16.
std::string Utf16ToUtf8(const std::u16string& text);
// Bytes that are no UTF-8 become U+FFFD, one for each byte.
std::u16string Utf8ToUtf16(const std::string& text);
