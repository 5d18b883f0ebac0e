// The log file beside the library: CLog's lines handed over to a writer
// thread of the plugin's own through a bounded queue, so that a slow or
// stalled disk never holds up the thread that prints.
#pragma once

#include "common/atomic.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/log_disk.h"
#include "common/log_file_writer.h"
#include "common/mutex.h"
#include "os/types.h"

class LogFile {
 public:
  // Text of queued lines beyond which a new line is dropped (and counted).
  static constexpr size_t kQueueBytes = 1 << 20;
  // How long Apply(false) waits for the queued lines to be written.
  static constexpr int64_t kStopWaitUs = 200000;
  // How long the writer, once woken, takes new lines without being woken
  // for each: a printing thread pays for a wake-up only with the first line
  // after the writer found the queue empty, and a burst is one write.
  static constexpr int64_t kLingerUs = 250000;

  LogFile(LogDisk& disk, std::string prefix);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // On: lines from now on go to path (the writer thread starts if none
  // runs). Off: no more lines are taken; with waitForLines, waits up to
  // kStopWaitUs for those queued to be written, then returns anyway, and
  // prints a failure of the file not yet told; without, returns at once.
  // Either way the writer writes what is queued and ends by itself. Any
  // thread.
  void Apply(bool on, const std::string& path, bool waitForLines = true);
  // Whether lines are taken: one load, the whole cost of the key being off.
  bool On() const { return on_.load(std::memory_order_acquire); }
  // Takes a copy of text (as the host got it) with the local time now.
  void Add(const char* text);
  // A failure of the file to tell the host: false when none is due.
  bool TakeReport(std::string* report);

  // Whether the writer thread runs (for tests: it may end after Apply(false)).
  bool Running();

 private:
  static void WriterProc(void* self);
  void Run();

  Mutex lock_;  // guards the fields below it; held only to move lines in or out
  std::vector<LogLine> queue_;
  size_t queuedBytes_ = 0;
  uint32_t dropped_ = 0;    // lines refused since the last one queued
  std::string path_;
  bool stop_ = false;       // the writer ends once the queue is empty
  bool running_ = false;    // a writer thread exists
  bool sleeping_ = false;   // the writer waits for a wake-up, without time-out
  std::string report_;
  // The last writer's, until a stop that waits for the lines has seen it gone.
  os::ThreadHandle thread_ = os::kInvalidThread;

  Atomic<bool> on_{false};           // written under lock_ by Apply, read by any printer
  Atomic<bool> reportPending_{false};  // report_ holds a text
  Event wake_;     // new lines for a sleeping writer, or stop
  Event stopped_;  // the writer emptied the queue after a stop
  LogFileWriter writer_;  // the writer thread's
};

// The plugin's log file while it takes lines, else null (one load each).
LogFile* PluginLogFileIfOn();

// Turns the plugin's log file on or off; on writes to the library's path
// with ".log" in place of its extension. Called at Connect with the key and
// at Disconnect with false, on the host's thread, and by the supervisor when
// a saved edit changes the key (without waiting for the lines: the link's
// thread never waits for the disk). Until the first call with true nothing
// is made: no thread, no event, no file.
void LogFileApply(bool on, bool waitForLines = true);
