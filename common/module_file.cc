#include "common/module_file.h"

#include "os/module.h"

namespace {

const char anchor = 0;  // any static object of the library finds its module

}  // namespace

std::string GetDllPath() {
  char buffer[260 + 1];
  unsigned length = os::ModuleFileName(os::AllocationBase(&anchor), buffer, 260);
  // Length 0 gives an empty string; 260 or more ends it at the spare last byte.
  buffer[length < 260 ? length : 260] = '\0';
  return buffer;
}

std::string GetDllFilePath() {
  return os::ModuleFilePath(os::AllocationBase(&anchor));
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('\\');
  // Without a backslash the result is empty, not path itself.
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string ExtractFileNameWithoutExtension(const std::string& path) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ChangeFileExtension(const std::string& path, const std::string& ext) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  size_t slash = path.rfind('\\');
  // A dot before the last backslash is a directory's: C:\v1.2\lib gives an empty string.
  if (slash != std::string::npos && dot < slash) return std::string();
  return path.substr(0, dot) + ext;
}
