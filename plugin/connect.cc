
#include "common/host_callbacks.h"
#include "common/atomic.h"
#include "common/log.h"
#include "common/log_file.h"
#include "device/link_threads.h"
#include "plugin/exports.h"
#include "plugin/live_settings.h"
#include "plugin/objects.h"
#include "settings/settings_log.h"
#include "settings/shared_settings.h"

namespace {

int32_t RxByteToReporter(uint8_t byte, uint32_t link, void* reporter) {
  return static_cast<StatusReporter*>(reporter)->OnRxByte(byte, link);
}

void TickToReporter(void* reporter) {
  static_cast<StatusReporter*>(reporter)->OnPoll();
}

// InputVariables as the last Connect read it, for the reporter of the run
// that Connect starts: written on the host's thread, read by whichever
// thread starts the link (a link thread of the last run, when that run was
// still ending).
Atomic<bool> inputVariablesAtStart{false};
// Whether that Connect could not read the file (and said so): the run's
// follower reads it as soon as it can.
Atomic<bool> readFailedAtStart{false};

// The Device's onStart: no link thread runs. The run follows the settings
// file from its start to its end.
void StartRun(void*) {
  statusReporter.Restart();
  statusReporter.inputVariables = inputVariablesAtStart.load();
  LiveSettingsStart(settingsPath, readFailedAtStart.load());
}

// The Device's onEnd: both threads of the run are out, and the next run has
// not begun. The supervisor's last tick may have ended before it saw the
// closed link, which would leave the host believing the module is still
// connected; and the file is followed no more.
void EndRun(void*) {
  if (statusReporter.connReported || statusReporter.hostHoldsUp) statusReporter.OnPoll();
  LiveSettingsStop();
}

}  // namespace

extern "C" {

int32_t PLUGIN_CALL Connect() try {
  const SettingsResult result = settings.Read(settingsPath);
  const Settings read = settings.Get();
  // Before the first line, so that the file holds every line from here on.
  LogFileApply(read.Logging.logToFile);
  PrintRead(result, settingsPath);
  PrintVirtualStore(settingsPath);
  if (device.Live()) {
    // A Connect without Disconnect before it: the running pair goes on as
    // it is.
    CLog::Instance()->Print("Connect: link already running, settings apply after Disconnect");
    return 0;
  }
  inputVariablesAtStart = read._device.inputVariables;
  readFailedAtStart = !result.done;
  if (device.onStart == nullptr || !device.Running()) {
    // The same every time; left alone while a run that is ending reads them.
    // Set at the first Connect whatever: one that comes while a Disconnect
    // is still ending (with no run) begins the first run once it has.
    device.onRxByte = RxByteToReporter;
    device.onRxByteArg = &statusReporter;
    device.onTick = TickToReporter;
    device.onTickArg = &statusReporter;
    device.onStart = StartRun;
    device.onEnd = EndRun;
  }
  // While the last run is still ending, the settings and the start wait for
  // its end (Device::Start says so in the log).
  device.Configure(read._device.address, read._device.port, preambleRequest,
                   read._device.keepalivePeriodMs, keepaliveRequest);
  return device.Start();
} catch (...) {
  // Out of memory copying the settings: the link has not started (the log
  // file and the settings follower may have; Disconnect ends them), and
  // nothing may be thrown into the host.
  return 1;
}

}  // extern "C"

namespace {

// Disconnect but for the log file. False when called on a link thread, whose
// link ends only when its callback returns.
bool DisconnectLink() {
  try {
    PrintWrite(settings.Write(settingsPath), settingsPath);
  } catch (...) {
    // The settings stay unwritten; the link must still stop.
  }
  try {
    device.Stop();
  } catch (...) {
  }
  // Called from a host callback on a link thread: the link ends when the
  // callback returns; a later Disconnect on the host's thread waits for it.
  // The end of the run tells the host the link is down (the Device's onEnd).
  return !device.OnLinkThread();
}

}  // namespace

extern "C" {

int32_t PLUGIN_CALL Disconnect() {
  // The lines of this Disconnect are in the log file when it returns, unless
  // the disk stalls: then it waits 200 ms at most. A link thread's own
  // Disconnect leaves the file to the one on the host's thread.
  if (DisconnectLink()) {
    try {
      LogFileApply(false);
    } catch (...) {
    }
  }
  return 0;
}

}  // extern "C"
