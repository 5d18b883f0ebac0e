// A Device wired to the simulator on 127.0.0.1, with a recording host and a
// probe on its two callbacks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "device/device.h"
#include "status/Gpiovoxmirape08.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_link_clock.h"
#include "tests/support/host_recorder.h"
#include "tools/iosim/iosim.h"

// Counts polls and received bytes, and notes the tick (the clock's time in
// 20 ms ticks) of every change of connected that the supervisor publishes.
class LinkProbe {
 public:
  LinkProbe(Device& device, LinkClock& clock);
  int Ticks() const { return ticks_; }
  int Bytes() const { return bytes_; }
  std::string Received() const;
  // The tick at which connected became value for the nth time (1-based), or
  // -1 if it has not.
  int TickOf(bool value, int nth = 1) const;
  // The same as the clock's time in microseconds.
  int64_t UsOf(bool value, int nth = 1) const;
  bool Connected() const;
  // Also hands every byte and tick on to reporter, as Connect wires it; set
  // before Start.
  StatusReporter* reporter = nullptr;
  // Called with every byte and its link number before anything else; set
  // before Start. A test may hold the receive thread in it.
  std::function<void(uint8_t byte, uint32_t link)> beforeByte;
  // Called at every tick's poll before anything else, on the supervisor thread, as
  // a host's setVariable is; set before Start. A test may call Disconnect's
  // Stop from it, or hold the supervisor in it.
  std::function<void()> beforeTick;

 private:
  static int32_t OnByte(uint8_t byte, uint32_t link, void* arg);
  static void OnTick(void* arg);
  // The end of a run, told as the plugin tells it: a last poll, noted
  // without beforeTick and reporter (the test that set them may be over by
  // then, its last Stop in TearDown).
  static void OnEnd(void* arg);
  static void Note(LinkProbe* probe);

  Device& device_;
  LinkClock& clock_;
  std::atomic<int> ticks_{0};
  std::atomic<int> bytes_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::pair<int64_t, bool>> changes_;  // (clock time, connected)
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Configures the device for the simulator: statusRequest as preamble and
  // keepalive message.
  void Configure(int32_t keepalivePeriodMs = 10000);
  // "<prefix>message\n" as the host receives it.
  static std::string Line(const std::string& message);
  bool WaitForLog(const std::string& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until cond holds; the timeout only guards against a hang.
  template <typename F>
  bool WaitUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return Eventually(cond, timeout);
  }
  int CountLog(const std::string& message) { return host.CountLogLines(Line(message)); }
  // Moves the clock from one deadline of the link threads to the next until
  // cond holds; false if it does not before the clock reaches limitUs, or if
  // the threads wait with no deadline. Before each step it lets the real
  // I/O settle: every request sent has reached the simulator, every answer
  // it sent has been received, and a link that is down is down at both ends.
  bool RunClockUntil(const std::function<bool()>& cond, int64_t limitUs = 3600000000LL);
  // Runs the clock to the first tick, which publishes the first connect.
  void StartClocked();
  // Log lines that start with text (prefix included by this function).
  int CountLogStartingWith(const std::string& text);
  // Index of the first log line equal to message, or -1.
  int IndexOfLog(const std::string& message);

  HostRecorder host;
  iosim::Simulator sim;
  FakeLinkClock clock;
  Device device;
  LinkProbe probe{device, clock};
  bool socketsStarted_ = false;
};
