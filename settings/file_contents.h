// A file read as a whole, and replaced as a whole so that no reader ever
// sees it half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// kBusy: another program holds the file for a moment (a sharing or lock
// violation); trying again may work.
enum class FileReadResult { kRead, kMissing, kFailed, kBusy };

// Larger files are refused: a settings file is a few hundred bytes, and this
// keeps a stray huge file from eating the host's address space.
inline constexpr size_t kMaxFileContents = 16 * 1024 * 1024;

// The time a read or write goes on trying while another program holds a file.
struct RetryClock {
  int64_t (*nowUs)();
  void (*sleepMs)(unsigned milliseconds);
};
// The system's monotonic clock and sleep.
extern const RetryClock kSystemRetryClock;

// Tries again while a file is busy, for kBusyForUs from its making at most.
class BusyRetry {
 public:
  static constexpr int64_t kBusyForUs = 2000000;
  // Short, so that a file held for a moment is written within this much
  // of its release (on Windows, within the timer's tick that ends it).
  static constexpr unsigned kStepMs = 5;
  explicit BusyRetry(const RetryClock& clock);
  // After a failed try: whether to try again. Sleeps a step first when the
  // failure was busy and the time is not up.
  bool Again(bool busy);

 private:
  const RetryClock& clock_;
  int64_t deadlineUs_;
};

// kMissing when the file or its folder does not exist; kFailed when it exists
// but cannot be read (a folder, no permission, too large), with the reason
// in *reason if given; kBusy when it is held (after the retries, if any).
// contents is filled only on kRead. Given busyClock, it tries again while
// another program holds the file, as BusyRetry does.
FileReadResult ReadFileContents(const std::string& path, std::string* contents,
                                std::string* reason = nullptr,
                                const RetryClock* busyClock = nullptr);

// ReadFileContents, but kBusy while another program has the file open for
// writing (os::FileOpenReadWithoutWriters): its bytes may be about to change.
FileReadResult ReadFileContentsWithoutWriters(const std::string& path, std::string* contents);

// The name of the new file that ReplaceFileContents writes beside path before
// it renames it over path: as long as path, so that it fits wherever path does.
std::string ReplacementPath(const std::string& path);

enum class ReplaceResult {
  kDone,
  kBusy,     // another program holds path or the new file: try again
  kFailed,   // refused for good (no permission, read-only, disk full)
  kChanged,  // path changed before it was replaced: read it again
};

// One try: writes contents to ReplacementPath(path), pushes it to the disk
// and puts it in the place of path (os::ReplaceFile). A read-only file at
// path is not replaced. On a failure *reason, if given, says why; the new
// file, once written whole, is kept (*kept set, if given): it may be the only
// copy of contents, and when the replace failed halfway the only file left.
// Given unchanged, it is asked once the new file is on the disk, just before
// the replace: false leaves path alone (kChanged), so that a save made while
// the new file was written is never replaced by it.
ReplaceResult TryReplaceFileContents(const std::string& path, const std::string& contents,
                                     std::string* reason = nullptr, bool* kept = nullptr,
                                     const std::function<bool()>& unchanged = nullptr);

// TryReplaceFileContents, tried again for up to 2 s while busy; false on
// failure.
bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* reason = nullptr);
