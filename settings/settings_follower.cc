#include "settings/settings_follower.h"

#include "os/file.h"
#include "settings/settings_log.h"

std::string WatchedFolder(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return std::string();
  // "E:\x.cfg" and "\x.cfg": the root keeps its separator.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

SettingsFollower::SettingsFollower(SharedSettings& settings, ApplyCallback apply, void* arg)
    : settings_(settings), apply_(apply), arg_(arg) {}

SettingsFollower::~SettingsFollower() { os::DirWatchStop(watch_); }

void SettingsFollower::Start(const std::string& path, bool readFailed) {
  Stop();
  failing_ = readFailed;
  watchTold_ = false;
  // Looked at once the watch is up: whatever changed before is seen then.
  dueUs_ = 0;
  // The changes since the last Stop are drained: the look covers them. A
  // kept watch whose folder went away meanwhile is made anew.
  int error = 0;
  if (watch_ != nullptr && path == path_ &&
      os::DirWatchTake(watch_, &error) != os::DirChange::kBroken) {
    return;
  }
  os::DirWatchStop(watch_);
  watch_ = nullptr;
  path_ = path;
  polling_ = !Watch();
}

void SettingsFollower::Stop() {
  // The watch itself stays for the next Start of the same file: closing an
  // inotify instance waits for the kernel (some 15 ms), which Disconnect
  // must not. What it saw meanwhile is drained then.
  dueUs_ = INT64_MAX;
  firstChangeUs_ = INT64_MAX;
  failing_ = false;
  polling_ = false;
}

bool SettingsFollower::Watch() {
  const std::string folder = WatchedFolder(path_);
  if (folder.empty()) return false;
  const size_t slash = path_.find_last_of("\\/");
  int error = 0;
  watch_ = os::DirWatchStart(folder.c_str(), path_.c_str() + slash + 1, &error);
  if (watch_ != nullptr) return true;
  if (!watchTold_) PrintWatchFailure(path_, "cannot be watched", os::FileErrorText(error), false);
  watchTold_ = true;
  return false;
}

void SettingsFollower::Unwatch(const char* what, int error) {
  if (!watchTold_) PrintWatchFailure(path_, what, os::FileErrorText(error), false);
  watchTold_ = true;
  os::DirWatchStop(watch_);
  watch_ = nullptr;
  polling_ = true;
  if (dueUs_ == INT64_MAX) dueUs_ = 0;
}

os::WaitHandle SettingsFollower::Handle() {
  int error = 0;
  if (watch_ != nullptr && !os::DirWatchArm(watch_, &error)) Unwatch("cannot be watched", error);
  return os::DirWatchHandle(watch_);
}

void SettingsFollower::OnSignaled(int64_t nowUs) {
  if (watch_ == nullptr) return;
  int error = 0;
  const os::DirChange change = os::DirWatchTake(watch_, &error);
  // The next read begins at once, on this thread.
  if (change != os::DirChange::kBroken) Handle();
  switch (change) {
    case os::DirChange::kNone:
      return;  // another file of the folder
    case os::DirChange::kFile:
      break;
    case os::DirChange::kCancelled:
      // Its thread ended: begun again, and what changed meanwhile is looked
      // at now.
      if (!watchTold_) {
        PrintWatchFailure(path_, "had its watch cancelled", os::FileErrorText(error), true);
      }
      watchTold_ = true;
      dueUs_ = nowUs;
      return;
    case os::DirChange::kBroken:
      // The folder went away: looked at at the retry pace, and watched
      // again once it is back.
      Unwatch("is no longer watched", error);
      dueUs_ = nowUs + kRetryUs;
      return;
  }
  if (firstChangeUs_ == INT64_MAX) firstChangeUs_ = nowUs;
  const int64_t quiet = nowUs + kQuietUs;
  const int64_t latest = firstChangeUs_ + kRetryUs;
  dueUs_ = quiet < latest ? quiet : latest;
}

void SettingsFollower::OnDue(int64_t nowUs) {
  if (nowUs < dueUs_) return;
  dueUs_ = INT64_MAX;
  firstChangeUs_ = INT64_MAX;
  if (polling_) {
    if (watch_ == nullptr && Watch()) polling_ = false;
    // Until the watch's read is under way too.
    dueUs_ = nowUs + kRetryUs;
  }
  Settings before{};
  Settings after{};
  SettingsResult read;
  switch (settings_.ReloadIfEdited(path_, &before, &after, &read)) {
    case SharedSettings::Reload::kUnchanged:
      failing_ = false;
      return;
    case SharedSettings::Reload::kUnreadable:
      dueUs_ = nowUs + kRetryUs;
      if (!failing_) PrintReload(read, path_);
      failing_ = true;
      return;
    case SharedSettings::Reload::kRead:
      failing_ = false;
      PrintReload(read, path_);
      if (!read.changes.empty() && apply_ != nullptr) apply_(before, after, arg_);
      return;
  }
}
