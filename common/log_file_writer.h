// The rules of the log file, as plain code over a LogDisk: each line stamped
// with its local time and ended by CRLF, the file renamed to <path>.1 when
// the next line would take it past its limit, lines that were lost told by
// the next line written, and a failure told to the host once until the file
// has worked again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/log_disk.h"
#include "os/local_time.h"

// A file this size is complete: the next line begins a new one.
inline constexpr int64_t kLogFileLimit = 1048576;

// One line as CLog::Print handed it to the host, with the moment it was made.
struct LogLine {
  os::LocalTime stamp;
  // Lines lost just before this one (the queue was full).
  uint32_t droppedBefore = 0;
  std::string text;
};

// While neither file can be renamed (a reader holds one without sharing
// delete), lines that would take the file past its limit are lost and told
// by the first line after the next rotation.
//
// "YYYY-MM-DD HH:MM:SS.mmm " + the size bytes of text with its trailing line
// feeds replaced by one CRLF, appended to out.
void AppendLogFileLine(const os::LocalTime& stamp, const char* text, size_t size, std::string* out);

// Used by the writer thread only.
class LogFileWriter {
 public:
  // prefix starts the line that tells of lost lines, as CLog's lines start.
  LogFileWriter(LogDisk& disk, std::string prefix, int64_t limit = kLogFileLimit);

  // Appends lines to the file at path, in order. The file stays open between
  // batches; one that path no longer names (the user deleted, renamed or
  // replaced it) is let go and path begun anew. Lines that cannot be written
  // count as lost.
  void Write(const std::string& path, const std::vector<LogLine>& lines);
  // Lets go of the open file, if any (the writer ends).
  void Close();

  // A failure to tell the host, once: empty when none is due.
  std::string TakeReport();

 private:
  enum class Rotation { kDone, kNotRenamed, kNoFile };

  // The file open and named by path, with its size: the one held since the
  // last batch if path still names it, else path opened anew.
  bool EnsureOpen(const std::string& path);
  // Opens path and takes its size; false (and the failure noted) when either fails.
  bool OpenFile(const std::string& path);
  // Writes out_ to the open file; false (and the failure noted) when it fails.
  bool Flush(const std::string& path);
  // Renames the full file to path.1 and opens a new one at path.
  Rotation Rotate(const std::string& path);
  // Notes the failure of the call just made, unless one of its kind is
  // still untold or has not worked since. toOld: what names path.1 after it.
  void Failed(bool* reported, const std::string& path, const char* what, bool toOld);

  LogDisk& disk_;
  const std::string prefix_;
  const int64_t limit_;
  bool open_ = false;            // the disk holds openPath_ open
  std::string openPath_;
  int64_t size_ = 0;             // of the open file, without what out_ holds
  std::string out_;              // lines of this batch not yet written
  uint32_t outLines_ = 0;        // lines out_ holds, those it tells of as lost included
  uint32_t lost_ = 0;            // lines lost and not yet told in the file
  bool writeReported_ = false;   // an open or write failure told, no success since
  bool renameReported_ = false;  // a failed rotation told, none has worked since
  std::string report_;           // the failure to tell the host, empty when none
};
