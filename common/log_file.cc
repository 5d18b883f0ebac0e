#include "common/log_file.h"
#include "common/atomic.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "common/module_file.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "os/local_time.h"
#include "os/thread.h"

LogFile::LogFile(LogDisk& disk, std::string prefix) : writer_(disk, std::move(prefix)) {}

LogFile::~LogFile() {
  if (thread_ != os::kInvalidThread) os::ThreadClose(thread_);
}

void LogFile::Apply(bool on, const std::string& path, bool waitForLines) {
  if (on) {
    bool start = false;
    {
      ScopedLock<Mutex> hold(lock_);
      path_ = path;
      stop_ = false;
      start = !running_;
      running_ = true;
      on_ = true;
    }
    if (!start) return;
    os::ThreadHandle thread;
    if (os::ThreadStart(WriterProc, this, &thread)) {
      os::ThreadHandle ended = os::kInvalidThread;  // the writer before, gone
      {
        ScopedLock<Mutex> hold(lock_);
        ended = thread_;
        thread_ = thread;
      }
      if (ended != os::kInvalidThread) os::ThreadClose(ended);
      return;
    }
    {
      ScopedLock<Mutex> hold(lock_);
      running_ = false;
      on_ = false;
      queue_.clear();
      queuedBytes_ = 0;
    }
    CLog::Instance()->Print("Log file %s not written: no thread for its writer",
                            os::PathForLog(path).c_str());
  }
  {
    ScopedLock<Mutex> hold(lock_);
    on_ = false;
    if (!running_) return;
    stop_ = true;
  }
  wake_.Set();
  if (!waitForLines) return;
  const int64_t deadline = os::MonotonicNowUs() + kStopWaitUs;
  for (;;) {
    {
      ScopedLock<Mutex> hold(lock_);
      if (!running_ || !stop_) break;
    }
    const int64_t left = deadline - os::MonotonicNowUs();
    if (left <= 0) break;
    stopped_.Wait(left);
  }
  // The writer has let go of the file; its last steps follow at once, and a
  // host that unloads the library right after Disconnect and exits must not
  // find it still in the library's code (os::ThreadWaitForExit).
  os::ThreadHandle gone = os::kInvalidThread;
  {
    ScopedLock<Mutex> hold(lock_);
    if (!running_) std::swap(gone, thread_);
  }
  if (gone != os::kInvalidThread) {
    os::ThreadWaitForExit(gone, std::max<int64_t>(deadline - os::MonotonicNowUs(), 0));
    os::ThreadClose(gone);
  }
  // A failure of the last lines' write has no later line to come with: the
  // host hears of it here.
  std::string report;
  if (TakeReport(&report)) CLog::Instance()->Print("%s", report.c_str());
}

void LogFile::Add(const char* text) try {
  LogLine line{os::LocalTimeNow(), 0, text};
  const size_t size = line.text.size();
  bool wake = false;
  {
    ScopedLock<Mutex> hold(lock_);
    if (!on_) return;
    if (queuedBytes_ + size > kQueueBytes) {
      ++dropped_;
      return;
    }
    line.droppedBefore = dropped_;
    dropped_ = 0;
    queuedBytes_ += size;
    queue_.push_back(std::move(line));
    wake = sleeping_;
    sleeping_ = false;
  }
  if (wake) wake_.Set();
} catch (...) {
  // No memory for the copy: the line reaches the host only.
}

bool LogFile::TakeReport(std::string* report) {
  if (!reportPending_.load(std::memory_order_acquire)) return false;
  ScopedLock<Mutex> hold(lock_);
  if (report_.empty()) return false;
  report->swap(report_);
  report_.clear();
  reportPending_ = false;
  return true;
}

bool LogFile::Running() {
  ScopedLock<Mutex> hold(lock_);
  return running_;
}

void LogFile::WriterProc(void* self) {
  LogFile* file = static_cast<LogFile*>(self);
  try {
    file->Run();
  } catch (...) {
    // No memory to format lines: the file stops here, the plugin goes on.
    ScopedLock<Mutex> hold(file->lock_);
    file->running_ = false;
    file->on_ = false;
    file->stopped_.Set();
  }
}

// The writer thread: sleeps while nothing is queued; woken by the first
// line after a quiet spell, it lets the lines that follow it (a request, its
// answer) come in for kLingerUs, then writes them in one pass with no lock
// held. Stop cuts the linger short.
void LogFile::Run() {
  std::vector<LogLine> batch;
  std::string path;
  for (;;) {
    bool ending = false;
    bool sleep = false;
    {
      ScopedLock<Mutex> hold(lock_);
      std::string report = writer_.TakeReport();
      if (!report.empty()) {
        report_ = std::move(report);
        reportPending_ = true;
      }
      ending = queue_.empty() && stop_;
      sleep = queue_.empty() && !stop_;
      if (sleep) sleeping_ = true;
    }
    if (ending) {
      // The file is let go before Apply(false) returns, with no lock held.
      writer_.Close();
      ScopedLock<Mutex> hold(lock_);
      if (queue_.empty() && stop_) {
        running_ = false;
        stopped_.Set();
        return;
      }
      continue;  // turned on again meanwhile
    }
    if (sleep) wake_.Wait(os::kWaitForever);
    bool stopping = false;
    {
      ScopedLock<Mutex> hold(lock_);
      stopping = stop_;
    }
    if (!stopping) wake_.Wait(kLingerUs);
    {
      ScopedLock<Mutex> hold(lock_);
      batch.swap(queue_);
      queuedBytes_ = 0;
      path = path_;
    }
    writer_.Write(path, batch);
    batch.clear();  // keeps its capacity: the next swap allocates nothing
  }
}

namespace {
// Made by the first LogFileApply(true); read by every printing thread.
Atomic<LogFile*> pluginLogFile{nullptr};

// Frees the log file (its two events) when the library is unloaded, unless
// a writer still runs (a disk stalled past Disconnect's wait): then it is
// left, as the thread may still use it.
struct LogFileFreedAtUnload {
  ~LogFileFreedAtUnload() {
    LogFile* file = pluginLogFile.load(std::memory_order_acquire);
    if (file == nullptr || file->Running()) return;
    pluginLogFile.store(nullptr, std::memory_order_release);
    delete file;
  }
} logFileFreedAtUnload;
}  // namespace

LogFile* PluginLogFileIfOn() {
  LogFile* file = pluginLogFile.load(std::memory_order_acquire);
  return file != nullptr && file->On() ? file : nullptr;
}

void LogFileApply(bool on, bool waitForLines) {
  LogFile* file = pluginLogFile.load(std::memory_order_acquire);
  if (!on && file == nullptr) return;  // never on: nothing is made, nothing touched
  // The prefix is set when CLog is first made; the file's own lines use it.
  CLog::Instance();
  if (file == nullptr) {
    // A Connect and the supervisor of a run still ending may both be first:
    // one file is kept.
    LogFile* made = new LogFile(DefaultLogDisk(), CLog::prefix);
    if (pluginLogFile.compare_exchange_strong(file, made, std::memory_order_acq_rel)) {
      file = made;
    } else {
      delete made;
    }
  }
  const std::string path = on ? ChangeFileExtension(GetDllFilePath(), ".log") : std::string();
  file->Apply(on && !path.empty(), path, waitForLines);
}
