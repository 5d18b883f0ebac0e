#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/module_file.h"
#include "common/host_callbacks.h"
#include "common/log_file.h"

std::string CLog::prefix;

CLog::CLog() {
  prefix = "<" + ExtractFileName(GetDllPath()) + "> ";
}

CLog* CLog::Instance() {
  static CLog* instance = new CLog();  // never destroyed, not even at unload
  return instance;
}

namespace {

// A line is at most 2048 bytes with its line feed and zero byte.
constexpr int kLineRoom = 2046;

}  // namespace

int CLog::PutPrefix(char* buffer) {
  int n = static_cast<int>(std::min(prefix.size(), static_cast<size_t>(kLineRoom)));
  memcpy(buffer, prefix.data(), static_cast<size_t>(n));
  return n;
}

void CLog::Print(const char* format, ...) {
  char buffer[2048];
  int n = PutPrefix(buffer);
  if (kLineRoom - n > 0) {
    // Room for kLineRoom - n characters and vsnprintf's own terminator, which
    // the line feed overwrites.
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer + n, static_cast<size_t>(kLineRoom - n) + 1, format, args);
    va_end(args);
    // A negative result (an encoding error) adds nothing; a cut message counts
    // in full and is then capped, without overflowing n.
    if (length > 0) n = length > kLineRoom - n ? kLineRoom : n + length;
  }
  Emit(buffer, n);
}

void CLog::PrintText(const char* text) {
  char buffer[2048];
  int n = PutPrefix(buffer);
  size_t length = std::min(strlen(text), static_cast<size_t>(kLineRoom - n));
  memcpy(buffer + n, text, length);
  Emit(buffer, n + static_cast<int>(length));
}

void CLog::Emit(char* buffer, int n) {
  buffer[n] = '\n';
  buffer[n + 1] = '\0';
  if (LogFile* file = PluginLogFileIfOn()) {
    // A failure of the file itself comes first, as a line of its own.
    std::string report;
    if (file->TakeReport(&report)) Print("%s", report.c_str());
    file->Add(buffer);
  }
  HostLog(buffer);
}
