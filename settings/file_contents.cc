/*
 * Reads whole files into strings and replaces files by writing a complete new one beside the old
 * and renaming it over. Failures are sorted into missing, busy, changed and others, because only a
 * busy file is worth another try; BusyRetry limits how long such tries go on. The reason texts are
 * taken from the system's last error, so each is fetched before another file call can overwrite
 * it.
 */
#include "settings/file_contents.h"

#include "os/clock.h"
#include "os/file.h"
#include "os/sleep.h"

namespace {

void Tell(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
}

// The system's words for the last file error; taken before any further call
// can change it.
std::string LastErrorText() {
  return os::FileErrorText(os::FileLastError());
}

}  // namespace

const RetryClock kSystemRetryClock = {os::MonotonicNowUs, os::SleepMs};

namespace {
// Reads an open file to its end and closes it.
FileReadResult ReadOpened(os::FileHandle file, std::string* contents, std::string* reason);
}  // namespace

// The time allowed runs from construction, so the caller's own attempts use it up as well as the
// sleeps.
BusyRetry::BusyRetry(const RetryClock& clock)
    : clock_(clock), deadlineUs_(clock.nowUs() + kBusyForUs) {}

// Sleeps only when another attempt is to follow. The deadline is checked before the sleep, so the
// last attempt may start up to about one step after it.
bool BusyRetry::Again(bool busy) {
  if (!busy || clock_.nowUs() >= deadlineUs_) return false;
  clock_.sleepMs(kStepMs);
  return true;
}

// With a null busyClock there is a single attempt. A missing file returns kMissing and leaves
// reason untouched; contents changes only on kRead.
FileReadResult ReadFileContents(const std::string& path, std::string* contents,
                                std::string* reason, const RetryClock* busyClock) {
  os::FileHandle file = os::FileOpenRead(path.c_str());
  int error = file == os::kInvalidFile ? os::FileLastError() : 0;
  if (file == os::kInvalidFile && busyClock != nullptr) {
    BusyRetry retry(*busyClock);
    while (file == os::kInvalidFile && retry.Again(os::IsFileBusy(error))) {
      file = os::FileOpenRead(path.c_str());
      // Saved at once, since the clock and sleep calls of the next round could change the system's
      // last error.
      if (file == os::kInvalidFile) error = os::FileLastError();
    }
  }
  if (file == os::kInvalidFile) {
    if (os::IsFileNotFound(error)) return FileReadResult::kMissing;
    Tell(reason, os::FileErrorText(error));
    return os::IsFileBusy(error) ? FileReadResult::kBusy : FileReadResult::kFailed;
  }
  return ReadOpened(file, contents, reason);
}

FileReadResult ReadFileContentsWithoutWriters(const std::string& path, std::string* contents) {
  os::FileHandle file = os::FileOpenReadWithoutWriters(path.c_str());
  if (file == os::kInvalidFile) {
    const int error = os::FileLastError();
    if (os::IsFileNotFound(error)) return FileReadResult::kMissing;
    return os::IsFileBusy(error) ? FileReadResult::kBusy : FileReadResult::kFailed;
  }
  return ReadOpened(file, contents, nullptr);
}

namespace {

// Takes over the handle and closes it on every result. Data is gathered in a local string, so a
// read that fails halfway never leaves part of a file in contents.
FileReadResult ReadOpened(os::FileHandle file, std::string* contents, std::string* reason) {
  std::string data;
  char buffer[16384];
  FileReadResult result = FileReadResult::kRead;
  for (;;) {
    int count = os::FileRead(file, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      Tell(reason, LastErrorText());
      result = FileReadResult::kFailed;
      break;
    }
    // Checked before the append: a file of exactly kMaxFileContents bytes is accepted, one byte
    // more is refused.
    if (data.size() + static_cast<size_t>(count) > kMaxFileContents) {
      Tell(reason, "larger than " + std::to_string(kMaxFileContents >> 20) + " MB");
      result = FileReadResult::kFailed;
      break;
    }
    data.append(buffer, static_cast<size_t>(count));
  }
  os::FileClose(file);
  if (result == FileReadResult::kRead) contents->swap(data);
  return result;
}

}  // namespace

// Changes only the last character, which keeps the new file in the same folder for the rename:
// "a.cfg" gives "a.cf~", and "a.cf~" gives "a.cf_", so the result always differs from path.
std::string ReplacementPath(const std::string& path) {
  if (path.empty()) return path;
  std::string temp = path;
  temp.back() = temp.back() == '~' ? '_' : '~';
  return temp;
}

namespace {

bool WriteAll(os::FileHandle file, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    size_t chunk = contents.size() - done;
    if (chunk > 65536) chunk = 65536;
    int count = os::FileWrite(file, contents.data() + done, static_cast<int>(chunk));
    // Zero counts as failure too, or the loop would never end. Short writes are fine: the next
    // chunk starts after the bytes really taken.
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

// One attempt, without waiting. kept becomes true when the complete new file is left under
// ReplacementPath(path); kBusy alone does not tell, as it is also returned when that file could
// not be created.
ReplaceResult TryReplaceFileContents(const std::string& path, const std::string& contents,
                                     std::string* reason, bool* kept,
                                     const std::function<bool()>& unchanged) {
  if (kept != nullptr) *kept = false;
  if (path.empty()) {
    Tell(reason, "no file name");
    return ReplaceResult::kFailed;
  }
  // Replacing it would take the mark off with the old file.
  if (os::FileIsReadOnly(path.c_str())) {
    Tell(reason, "the file is read-only");
    return ReplaceResult::kFailed;
  }
  const std::string temp = ReplacementPath(path);
  // A new file left by an earlier write may still be held.
  const os::FileHandle file = os::FileCreate(temp.c_str());
  if (file == os::kInvalidFile) {
    const int error = os::FileLastError();
    Tell(reason, os::FileErrorText(error));
    return os::IsFileBusy(error) ? ReplaceResult::kBusy : ReplaceResult::kFailed;
  }
  // Flushed before the rename: after a crash the old file or the complete new
  // one is there, never an empty one.
  bool written = WriteAll(file, contents) && os::FileFlush(file);
  if (!written) Tell(reason, LastErrorText());
  // The file is closed even after a failed write, but then the first failure's reason stands.
  if (!os::FileClose(file) && written) {
    Tell(reason, LastErrorText());
    written = false;
  }
  if (!written) {
    os::FileRemove(temp.c_str());
    return ReplaceResult::kFailed;
  }
  // Asked after the slow write and flush, just before the rename. An empty function skips the
  // question.
  if (unchanged && !unchanged()) {
    Tell(reason, "it is being changed by another program");
    if (kept != nullptr) *kept = true;
    return ReplaceResult::kChanged;
  }
  // A scanner opens a file that was just written, the old or the new one.
  if (os::ReplaceFile(temp.c_str(), path.c_str())) return ReplaceResult::kDone;
  const int error = os::FileLastError();
  Tell(reason, os::FileErrorText(error));
  // Kept: a replace that failed halfway may have left no file under path.
  if (kept != nullptr) *kept = true;
  return os::IsFileBusy(error) ? ReplaceResult::kBusy : ReplaceResult::kFailed;
}

// Each try writes the new file again from the start. reason counts only when false is returned: a
// success after a busy try leaves that try's text in it.
bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* reason) {
  BusyRetry retry(kSystemRetryClock);
  for (;;) {
    const ReplaceResult result = TryReplaceFileContents(path, contents, reason);
    if (result == ReplaceResult::kDone) return true;
    if (!retry.Again(result == ReplaceResult::kBusy)) return false;
  }
}
