/*
 * Examines a Windows binary through objdump's printed text and through a search of its raw bytes.
 * ImportedDlls parses what RunCommand captures and lowers the names to suit IsSystemDll's exact
 * comparison, while VersionString works on bytes such as FileBytes returns.
 */
#include "tests/support/pe_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The exit status is dropped, so a command that fails without output looks like one that printed
  // nothing.
  pclose(pipe);
  return output;
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> ImportedDlls(const std::string& objdump, const std::string& file) {
  std::string headers = RunCommand(objdump + " -p '" + file + "'");
  std::vector<std::string> names;
  std::regex dll(R"(DLL Name: (\S+))");
  for (std::sregex_iterator it(headers.begin(), headers.end(), dll), end; it != end; ++it) {
    std::string name = (*it)[1];
    // The cast to unsigned char matters because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

bool IsSystemDll(const std::string& name) {
  const char* const system[] = {"kernel32.dll", "user32.dll", "ws2_32.dll", "msvcrt.dll",
                                "advapi32.dll", "gdi32.dll"};
  return std::find(std::begin(system), std::end(system), name) != std::end(system);
}

namespace {

std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

}  // namespace

// The value follows the key's UTF-16 text, its terminator and the padding to
// a 4-byte boundary.
std::string VersionString(const std::string& bytes, const std::string& key) {
  // Including the terminator keeps a longer key that merely starts with this one from matching.
  size_t at = bytes.find(Utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return "";
  // For FileVersion found at 1002, the key and terminator take 24 bytes, giving 1026; the loop
  // then moves on to 1028.
  size_t value = at + (key.size() + 1) * 2;
  while (value < bytes.size() && (value % 4 != 0 || bytes[value] == '\0')) ++value;
  std::string text;
  for (; value + 1 < bytes.size() && (bytes[value] != '\0' || bytes[value + 1] != '\0');
       value += 2) {
    // Only the low byte of each UTF-16 unit is kept, which suits ASCII values.
    text += bytes[value];
  }
  return text;
}
