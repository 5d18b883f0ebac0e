// Follows the edits of the settings file while the plugin runs: a change of
// the file, seen through its folder (other files there, the log file among
// them, are let be), is waited on with the supervisor's other events; once
// the file has been quiet for a moment it is read, and values that changed are
// handed to the apply callback. Plain code on the times it is given: no
// sleeps, no threads of its own.
#pragma once

#include <cstdint>
#include <string>

#include "os/dir_watch.h"
#include "os/types.h"
#include "settings/shared_settings.h"

// The folder to watch for the file at path: the part before its last
// separator, with the separator kept for a drive's root ("E:\", which "E:"
// is not: that is the drive's current folder). Empty without a separator.
std::string WatchedFolder(const std::string& path);

class SettingsFollower {
 public:
  // Called on the supervisor thread with no settings lock held, after the
  // log lines of the changed values.
  using ApplyCallback = void (*)(const Settings& before, const Settings& after, void* arg);

  // Editors save in steps (truncate and write, or a new file renamed over);
  // the file is read once it has been quiet this long.
  static constexpr int64_t kQuietUs = 300000;
  // A file that cannot be read is tried again this long after at the latest;
  // a file that never goes quiet is read this long after its first change at
  // the latest; a folder that cannot be watched is looked at this often.
  static constexpr int64_t kRetryUs = 2000000;

  SettingsFollower(SharedSettings& settings, ApplyCallback apply, void* arg);
  ~SettingsFollower();
  SettingsFollower(const SettingsFollower&) = delete;
  SettingsFollower& operator=(const SettingsFollower&) = delete;

  // Start as a run begins, on its supervisor before it waits on Handle();
  // Stop once the run has ended, when no thread waits on it any more. The folder's
  // watch is kept from a Stop to the next Start of the same file, and closed
  // with the follower. Start begins no I/O (Windows would cancel it when the
  // host's thread ends): the supervisor's first Handle() does, and the file
  // is looked at once then, so that an edit saved between Connect's read and
  // the watch is applied, and a file that Connect could not read
  // (readFailed: told already) is read as soon as it can be.
  void Start(const std::string& path, bool readFailed = false);
  void Stop();

  // The rest on the supervisor thread between Start and Stop.
  // Begins the watch's read if none is under way; kNoWaitHandle when the
  // folder cannot be watched (then the file is looked at every kRetryUs).
  os::WaitHandle Handle();
  // The handle fired: takes the changes; a save may be under way.
  void OnSignaled(int64_t nowUs);
  // INT64_MAX when nothing is due.
  int64_t NextDueUs() const { return dueUs_; }
  // At or after NextDueUs(): reads the file and applies what changed.
  void OnDue(int64_t nowUs);

 private:
  // Opens the folder's watch; false (told once) when it cannot be.
  bool Watch();
  // The watch failed: told once, let go, and the file looked at at the
  // retry pace until a watch works again.
  void Unwatch(const char* what, int error);

  SharedSettings& settings_;
  const ApplyCallback apply_;
  void* const arg_;
  // Set by Start on the host's thread; in between the supervisor's, which
  // lets go of a watch that broke and makes it again.
  std::string path_;
  os::DirWatch* watch_ = nullptr;
  // The supervisor's own; Start and Stop set them on the host's thread.
  int64_t dueUs_ = INT64_MAX;
  int64_t firstChangeUs_ = INT64_MAX;  // the first signal since the last read
  bool failing_ = false;               // the last read failed, and was told
  bool polling_ = false;               // no watch: the file is looked at every kRetryUs
  bool watchTold_ = false;             // a failure of the watch was told in this run
};
