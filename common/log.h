// The one log channel: prefixed lines to the host's log callback.
#pragma once

#include <string>

template <typename T>
class CSingleton {
 public:
  virtual ~CSingleton() = default;
};

class CLog : public CSingleton<CLog> {
 public:
  // Made on the heap at the first call and never destroyed. The first call
  // comes from Connect on the host's thread, before any link thread exists.
  static CLog* Instance();

  // Formats one line of at most 2048 bytes and hands it to HostLog. Safe on
  // any thread: the buffer is on the caller's stack.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "<" + the library's file name + "> "; set by the constructor, only read after.
  static std::string prefix;

 private:
  CLog();
};
