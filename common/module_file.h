// The library's own path and its pieces. Backslash is the only separator.
#pragma once

#include <string>

// In the ANSI code page, at most 260 characters: the log prefix and the
// variable names come from it.
std::string GetDllPath();
// For the file calls (the settings and the log file beside the library): the
// whole path, in UTF-8 on Windows, whatever characters its folders hold.
std::string GetDllFilePath();
std::string ExtractFileName(const std::string& path);
std::string ExtractFileNameWithoutExtension(const std::string& path);
// ext includes its dot (".cfg"); empty when the file name has no extension.
std::string ChangeFileExtension(const std::string& path, const std::string& ext);
