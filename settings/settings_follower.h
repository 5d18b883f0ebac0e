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
  // the latest.
  static constexpr int64_t kRetryUs = 2000000;

  SettingsFollower(SharedSettings& settings, ApplyCallback apply, void* arg);
  ~SettingsFollower();
  SettingsFollower(const SettingsFollower&) = delete;
  SettingsFollower& operator=(const SettingsFollower&) = delete;

  // On the host's thread: Start from Connect, before the supervisor waits on
  // Handle(); Stop from Disconnect, once it no longer does. The folder's
  // watch is kept from a Stop to the next Start of the same file, and closed
  // with the follower.
  void Start(const std::string& path);
  void Stop();

  // The rest on the supervisor thread between Start and Stop.
  // kNoWaitHandle when the folder cannot be watched (then nothing is due).
  os::WaitHandle Handle() const { return os::DirWatchHandle(watch_); }
  // The handle fired: rearm; a save may be under way.
  void OnSignaled(int64_t nowUs);
  // INT64_MAX when nothing is due.
  int64_t NextDueUs() const { return dueUs_; }
  // At or after NextDueUs(): reads the file and applies what changed.
  void OnDue(int64_t nowUs);

 private:
  SharedSettings& settings_;
  const ApplyCallback apply_;
  void* const arg_;
  // Set by Start on the host's thread; in between the supervisor's, which
  // lets go of a watch that broke.
  std::string path_;
  os::DirWatch* watch_ = nullptr;
  // The supervisor's own; Stop clears them on the host's thread.
  int64_t dueUs_ = INT64_MAX;
  int64_t firstChangeUs_ = INT64_MAX;  // the first signal since the last read
  bool failing_ = false;               // the last read failed, and was told
};
