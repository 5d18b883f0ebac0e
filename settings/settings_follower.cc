#include "settings/settings_follower.h"

#include "settings/settings_log.h"

SettingsFollower::SettingsFollower(SharedSettings& settings, ApplyCallback apply, void* arg)
    : settings_(settings), apply_(apply), arg_(arg) {}

SettingsFollower::~SettingsFollower() { os::DirWatchStop(watch_); }

void SettingsFollower::Start(const std::string& path) {
  Stop();
  // The changes since the last Stop are the last read's; a kept watch whose
  // folder went away meanwhile is made anew.
  if (watch_ != nullptr && path == path_ && os::DirWatchRearm(watch_) != os::DirChange::kBroken) {
    return;
  }
  os::DirWatchStop(watch_);
  watch_ = nullptr;
  path_ = path;
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return;
  watch_ = os::DirWatchStart(path.substr(0, slash).c_str(), path.c_str() + slash + 1);
}

void SettingsFollower::Stop() {
  // The watch itself stays for the next Start of the same file: closing an
  // inotify instance waits for the kernel (some 15 ms), which Disconnect
  // must not. What it saw meanwhile is drained then.
  dueUs_ = INT64_MAX;
  firstChangeUs_ = INT64_MAX;
  failing_ = false;
}

void SettingsFollower::OnSignaled(int64_t nowUs) {
  if (watch_ == nullptr) return;
  switch (os::DirWatchRearm(watch_)) {
    case os::DirChange::kNone:
      return;  // another file of the folder
    case os::DirChange::kFile:
      break;
    case os::DirChange::kBroken:
      // The folder went away: nothing more to follow.
      os::DirWatchStop(watch_);
      watch_ = nullptr;
      break;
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
