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
  // The same line for a message that needs no formatting: text as it stands,
  // cut as Print cuts. No printf runs on the way, which on a thread that
  // just woke costs more than the rest of a frame's way to the host (the
  // receive thread's "RX buf" line comes this way).
  void PrintText(const char* text);

  // "<" + the library's file name + "> "; set by the constructor, only read after.
  static std::string prefix;

 private:
  CLog();
  // The prefix copied into buffer; its length, at most kLineRoom.
  static int PutPrefix(char* buffer);
  // Ends the n bytes of buffer with the line feed and hands the line on.
  void Emit(char* buffer, int n);
};
