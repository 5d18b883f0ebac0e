#include "common/host_callbacks.h"
#include "common/log.h"
#include "device/link_threads.h"
#include "plugin/exports.h"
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

// Either link thread still running (a Connect without Disconnect before it).
bool LinkRunning() {
  return !device.workerExited || !device.keepaliveExited;
}

}  // namespace

extern "C" {

int32_t PLUGIN_CALL Connect() try {
  HostGateOpen(true);
  PrintRead(settings.Read(settingsPath), settingsPath);
  PrintVirtualStore(settingsPath);
  const Settings read = settings.Get();
  if (LinkRunning()) {
    // The threads read the callbacks and the link fields without a lock, so
    // they are left as they are; Start keeps the running pair.
    CLog::Instance()->Print("Connect: link already running, settings apply after Disconnect");
    return device.Start();
  }
  statusReporter.Restart();
  statusReporter.inputVariables = read._device.inputVariables;
  device.onRxByte = RxByteToReporter;
  device.onRxByteArg = &statusReporter;
  device.onTick = TickToReporter;
  device.onTickArg = &statusReporter;
  device.Configure(read._device.address, read._device.port, preambleRequest,
                   read._device.keepalivePeriodMs, keepaliveRequest);
  return device.Start();
} catch (...) {
  // Out of memory copying the settings: nothing has started, and nothing may
  // be thrown into the host.
  return 1;
}

int32_t PLUGIN_CALL Disconnect() {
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
  if (IsLinkThread()) return 0;
  if (!device.workerExited || !device.keepaliveExited) {
    // A thread is still inside a host callback after Stop's wait: it ends
    // on its own, and calls the host no more.
    HostGateOpen(false);
    return 0;
  }
  // The supervisor's last tick may end before it sees the closed link, which
  // would leave the host believing the module is still connected. Both
  // threads have ended now, so the reporter can be polled from here.
  if (statusReporter.connReported) statusReporter.OnPoll();
  return 0;
}

}  // extern "C"
