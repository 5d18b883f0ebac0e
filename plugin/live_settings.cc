#include "plugin/live_settings.h"

#include "common/log_file.h"
#include "plugin/objects.h"
#include "settings/settings_follower.h"
#include "settings/settings_log.h"

namespace {

// An edit that changed values, on the supervisor thread; each changed key
// has been logged already.
void ApplyEdit(const Settings& before, const Settings& after, void*) {
  const auto& was = before._device;
  const auto& now = after._device;
  if (now.address != was.address || now.port != was.port) device.MoveTo(now.address, now.port);
  if (now.keepalivePeriodMs != was.keepalivePeriodMs) {
    device.SetKeepalivePeriod(now.keepalivePeriodMs);
  }
  if (now.inputVariables != was.inputVariables) {
    statusReporter.SetInputVariables(now.inputVariables);
  }
  if (after.Logging.logToFile != before.Logging.logToFile) {
    LogFileApply(after.Logging.logToFile, false);
  }
}

// The follower as the supervisor's side work.
class LiveSettings : public LinkSideWork {
 public:
  // The folder's watch is armed on each run's supervisor thread, which
  // lives as long as the run.
  void OnRunStart() override { follower.Start(path, readFailed); }
  os::WaitHandle Handle() override { return follower.Handle(); }
  void OnSignaled(int64_t nowUs) override { follower.OnSignaled(nowUs); }
  int64_t NextDueUs() override { return follower.NextDueUs(); }
  void OnDue(int64_t nowUs) override { follower.OnDue(nowUs); }

  SettingsFollower follower{settings, ApplyEdit, nullptr};
  bool started = false;  // by Start and Stop, one at a time (see live_settings.h)
  std::string path;      // set by Start
  bool readFailed = false;  // set by Start
};

LiveSettings& Live() {
  static LiveSettings live;  // first made by the first run's start
  return live;
}

}  // namespace

void LiveSettingsStart(const std::string& path, bool readFailed) {
  LiveSettings& live = Live();
  // A run that is still ending keeps following the file; the next run takes
  // it over.
  if (live.started) return;
  // With file virtualization the copy that Connect read is the one edited.
  live.path = SettingsFileInUse(path);
  live.readFailed = readFailed;
  live.started = true;
  device.sideWork = &live;
}

void LiveSettingsStop() {
  LiveSettings& live = Live();
  if (!live.started) return;
  live.follower.Stop();
  live.started = false;
}
