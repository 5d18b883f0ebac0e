// The settings window behind the host's Settings button: the .cfg's fields
// with the reason beside each refused value, the plugin's link and inputs
// live, a Test against the module in the fields, and OK that saves. Plain
// code on the dialog's controls (os/dialog.h); the dialog's thread only.
#pragma once

#include <string>

#include "device/host_lookup.h"
#include "os/dialog.h"
#include "settings/shared_settings.h"
#include "settings_window/connection_test.h"
#include "settings_window/live_view.h"
#include "settings_window/settings_form.h"

class SettingsWindow : public os::DialogHandler {
 public:
  // Brings *link up to now (the window keeps it from tick to tick). Called
  // at every timer tick: must not wait for anything, nor take a lock that a
  // link thread holds for long.
  using SnapshotFn = void (*)(LinkSnapshot* link);

  struct Files {
    std::string path;       // the .cfg read and written
    std::string shownPath;  // where it really is (the VirtualStore copy where virtualized)
    std::string logPath;    // the log file the Open button opens
  };

  // The live part is refreshed this often: a change the host was told of is
  // seen within one tick of the link (20 ms), on Windows' 15.6 ms timer.
  static constexpr unsigned kTimerMs = 10;

  SettingsWindow(SharedSettings& settings, Files files, SnapshotFn snapshot,
                 LookupFn lookup = os::LookupHost);

  void OnInit(os::DialogControls& controls) override;
  void OnCommand(os::DialogControls& controls, int id, Notification what) override;
  void OnTimer(os::DialogControls& controls) override;

 private:
  FormFields Fields(os::DialogControls& controls);
  // Each typed field's reason beside it; true when none is refused.
  bool ShowProblems(os::DialogControls& controls);
  void ShowLive(os::DialogControls& controls);
  void StartTest(os::DialogControls& controls);
  void Save(os::DialogControls& controls);
  void Status(os::DialogControls& controls, const std::string& text, bool alert);

  SharedSettings& settings_;
  const Files files_;
  const SnapshotFn snapshot_;
  const LookupFn lookup_;
  FormFields opened_;  // as the window opened: OK writes what differs
  LinkSnapshot link_;
  ConnectionTest test_;
  std::string testText_;  // the last test's outcome in words
  bool testFailed_ = false;
  int testMask_ = -1;          // the inputs the last test was answered with
  bool refusalShown_ = false;  // the status line tells of a refused value
};
