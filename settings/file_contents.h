// A file read as a whole, and replaced as a whole so that no reader ever
// sees it half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class FileReadResult { kRead, kMissing, kFailed };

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
  static constexpr unsigned kStepMs = 50;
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
// in *reason if given. contents is filled only on kRead. Given busyClock, it
// tries again while another program holds the file, as BusyRetry does.
FileReadResult ReadFileContents(const std::string& path, std::string* contents,
                                std::string* reason = nullptr,
                                const RetryClock* busyClock = nullptr);

// The name of the new file that ReplaceFileContents writes beside path before
// it renames it over path: as long as path, so that it fits wherever path does.
std::string ReplacementPath(const std::string& path);

// Writes contents to ReplacementPath(path), pushes it to the disk and puts it
// in the place of path (os::ReplaceFile). While another program holds either
// file for a moment, it tries again for up to 2 s. A read-only file at path
// is not replaced. On any failure the new file is removed, path is left as it
// was, the result is false and *reason, if given, says why.
bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* reason = nullptr);
