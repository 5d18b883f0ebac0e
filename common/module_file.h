// The library's own path and its pieces. Backslash is the only separator.
#pragma once

#include <string>

std::string GetDllPath();
std::string ExtractFileName(const std::string& path);
std::string ExtractFileNameWithoutExtension(const std::string& path);
// ext includes its dot (".cfg"); empty when the file name has no extension.
std::string ChangeFileExtension(const std::string& path, const std::string& ext);
