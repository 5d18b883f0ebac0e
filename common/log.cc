#include "common/log.h"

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

void CLog::Print(const char* format, ...) {
  char buffer[2048];
  int n = snprintf(buffer, sizeof buffer, "%s", prefix.c_str());
  if (n < 0) n = 0;
  if (n > 2046) n = 2046;
  if (2046 - n > 0) {
    // Room for 2046 - n characters and vsnprintf's own terminator, which the
    // line feed below overwrites.
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer + n, static_cast<size_t>(2046 - n) + 1, format, args);
    va_end(args);
    // A negative result (an encoding error) adds nothing; a cut message counts
    // in full and is then capped, without overflowing n.
    if (length > 0) n = length > 2046 - n ? 2046 : n + length;
  }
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
