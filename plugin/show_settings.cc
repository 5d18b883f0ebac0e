// The host's Settings button: the settings window (settings_window/).
#include "common/module_file.h"
#include "os/dialog.h"
#include "plugin/exports.h"
#include "plugin/objects.h"
#include "settings/shared_settings.h"
#include "settings/virtual_store.h"
#include "settings_window/settings_window.h"
#include "settings_window/settings_window_ids.h"

namespace {

// Where Windows really keeps path for this process: its VirtualStore copy
// when the host runs with file virtualization.
std::string RealPath(const std::string& path) {
  const std::string store = VirtualStoreCopyInUse(path);
  return store.empty() ? path : store;
}

// The link as the host was last told of it: single words, no lock. The
// address in use is copied (under the settings' short lock, which the
// supervisor takes only for an edit of the file) when the link's state
// changes, and once a second or so besides.
void Snapshot(LinkSnapshot* link) {
  const bool running = device.Running() && !device.stopRequested;
  const int conn = statusReporter.toldConn;
  const bool changed = running != link->running || conn != link->conn;
  link->running = running;
  link->conn = conn;
  link->mask = statusReporter.toldMask;
  if (changed || link->calls++ % 64 == 0) {
    const Settings inUse = settings.Get();
    link->address = inUse._device.address;
    link->port = inUse._device.port;
  }
}

}  // namespace

extern "C" {

// Returns IDOK when the user saved, IDCANCEL otherwise.
int32_t PLUGIN_CALL ShowSettings(os::WindowHandle owner) try {
  SettingsWindow::Files files;
  files.path = settingsPath;
  files.shownPath = RealPath(settingsPath);
  // The program that opens the log file may not be virtualized: it is given
  // the copy the plugin really writes.
  files.logPath = RealPath(ChangeFileExtension(GetDllPath(), ".log"));
  SettingsWindow window(settings, files, Snapshot);
  return os::DialogRun(IDD_SETTINGS_WINDOW, owner, &window, SettingsWindow::kTimerMs);
} catch (...) {
  // Out of memory before the window was up: nothing was saved.
  return os::kDialogCancel;
}

}  // extern "C"
