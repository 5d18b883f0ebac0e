// A host for benchmarks: loads the plugin library as the telephony host does,
// hands it callbacks that only count and time-stamp what arrives, and calls
// its exports. Each State value set is a frame taken (FrameSink), time-stamped
// as the callback begins.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/frame_sink.h"
#include "common/host_callbacks.h"

namespace bench {

class BenchHost : public FrameSink {
 public:
  // Loads the library at path (a .dll under Wine, the .so natively) and
  // installs the callbacks. False when it cannot be loaded.
  bool Load(const std::string& path);

  // Set before Load: the plugin's cancels of pending I/O fail, as on a
  // layered provider's socket (Windows only; patchedEntries says how many
  // import entries were changed, -1 where the platform has none).
  bool cancelsFail = false;
  int patchedEntries = 0;
  // Logs as a GUI host does: a line from another thread is handed to the
  // thread that called StartSyncLog and waits for it; that thread takes its
  // messages in WaitFor and inside the plugin's own waits. False where the
  // platform has no window messages.
  bool StartSyncLog();

  int32_t Connect();
  int32_t Disconnect();

  // Writes the settings file beside the library so that the next Connect
  // goes to 127.0.0.1:port, with deviceLines after the port.
  bool PointAt(uint16_t port);
  std::string address = "127.0.0.1";  // the module's Address in those settings
  std::string deviceLines;  // further [Device] lines, each ending in CRLF

  // What the callbacks saw besides the State values (FrameSink); written on
  // the plugin's threads.
  std::atomic<int> connSets{0};
  std::atomic<int> connValue{-1};
  std::atomic<int64_t> connNs{0};
  std::atomic<int> logLines{0};
  std::atomic<int> connectLines{0};    // "Device: Connect to ..."
  std::atomic<int> connectedLines{0};  // "Connected to device"
  std::atomic<int> failedLines{0};     // "Connection failed, ..."
  std::atomic<int> reconnectLines{0};  // "Device: reconnect"
  std::atomic<int64_t> failedLineNs{0};  // last "Connection failed, ..."
  // When "Device: Closing connection" came: Disconnect has written the
  // settings and begins to stop the link.
  std::atomic<int64_t> closingNs{0};
  std::atomic<int64_t> loadedLineNs{0};     // last "Setting loaded"
  std::atomic<int64_t> connectLineNs{0};    // last "Device: Connect to ..."
  std::atomic<int64_t> connectedLineNs{0};  // last "Connected to device"
  // "Settings: <key> changed from ...": an edit of the file applied, while
  // the link runs or at Disconnect; and when the last came.
  std::atomic<int> changedLines{0};
  std::atomic<int64_t> changedLineNs{0};
  std::atomic<int> readAgainLines{0};  // "... was edited since it was read; read again"

  // Set before Connect: the "RX buf" lines are time-stamped too (a clock
  // read more in the log callback), into lastRxLineNs.
  bool stampRxLines = false;
  std::atomic<int64_t> lastRxLineNs{0};

  // Set from GPIO_BENCH_LOG: every log line goes to stderr too.
  bool echoLog = std::getenv("GPIO_BENCH_LOG") != nullptr;

  bool SyncLog() const { return syncLog_; }

 private:
  // The lines sent to the bench's thread, taken while it waits.
  void TakeMessages() override;

  std::string library_;
  bool syncLog_ = false;  // set before Connect on the bench's thread
  int32_t(PLUGIN_CALL* connect_)() = nullptr;
  int32_t(PLUGIN_CALL* disconnect_)() = nullptr;
};

}  // namespace bench
