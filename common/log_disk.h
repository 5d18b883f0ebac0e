// The file calls the log file's writer makes, behind one interface so that
// tests can put a fake file system in the real disk's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/types.h"

// One file open at a time; only the writer thread calls it.
class LogDisk {
 public:
  virtual ~LogDisk() = default;
  // Opens path for appending, creating it if missing; other programs may
  // read, write, delete and rename it while it is open.
  virtual bool Open(const std::string& path) = 0;
  // Whether a file is open and path still names it: not deleted, renamed
  // away or replaced since it was opened.
  virtual bool IsOpenAt(const std::string& path) = 0;
  // The open file's size in bytes, -1 on failure.
  virtual int64_t Size() = 0;
  // Writes all of data at the end of the open file.
  virtual bool Write(const char* data, size_t size) = 0;
  virtual void Close() = 0;
  // Renames from to to, replacing to if it exists; readers of from that
  // share delete do not stop it.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // The platform's number for the last failure on this thread, and its words.
  virtual int LastError() = 0;
  virtual std::string ErrorText(int error) = 0;
};

// The real disk, through os/file.h.
class SystemLogDisk : public LogDisk {
 public:
  ~SystemLogDisk() override;
  bool Open(const std::string& path) override;
  bool IsOpenAt(const std::string& path) override;
  int64_t Size() override;
  bool Write(const char* data, size_t size) override;
  void Close() override;
  bool Replace(const std::string& from, const std::string& to) override;
  int LastError() override;
  std::string ErrorText(int error) override;

 private:
  os::FileHandle file_ = os::kInvalidFile;  // the writer thread's
};

// The disk the plugin's log file is written through. Its own file, so that a
// benchmark build of the library can link one that stalls in its place.
LogDisk& DefaultLogDisk();
