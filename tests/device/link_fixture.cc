/*
 * Ties a device to a simulator under a clock that the test moves, so that link timing can be
 * checked to the tick. The device's threads call the probe, which counts bytes and polls and
 * records each change of the connected flag with its clock time. RunClockUntil reads those counts
 * to tell when real traffic has caught up before it moves the clock on.
 */
#include "tests/device/link_fixture.h"

#include <thread>

#include "os/socket.h"
#include "tests/support/netns_guard.h"

// The device keeps bare pointers to this probe and to the clock, so both must stay alive until its
// threads have stopped.
LinkProbe::LinkProbe(Device& device, LinkClock& clock) : device_(device), clock_(clock) {
  device.clock = &clock;
  device.onRxByte = OnByte;
  device.onRxByteArg = this;
  device.onTick = OnTick;
  device.onTickArg = this;
  device.onEnd = OnEnd;
  device.onEndArg = this;
}

int32_t LinkProbe::OnByte(uint8_t byte, uint32_t link, void* arg) {
  LinkProbe* probe = static_cast<LinkProbe*>(arg);
  if (probe->beforeByte) probe->beforeByte(byte, link);
  if (probe->reporter != nullptr) probe->reporter->OnRxByte(byte, link);
  {
    std::lock_guard<std::mutex> lock(probe->mutex_);
    probe->received_ += static_cast<char>(byte);
  }
  // Counted last: whoever sees the new count finds the byte already in received_ and handed to the
  // reporter.
  ++probe->bytes_;
  return 0;
}

void LinkProbe::OnTick(void* arg) {
  LinkProbe* probe = static_cast<LinkProbe*>(arg);
  if (probe->beforeTick) probe->beforeTick();
  if (probe->reporter != nullptr) probe->reporter->OnPoll();
  Note(probe);
}

void LinkProbe::OnEnd(void* arg) { Note(static_cast<LinkProbe*>(arg)); }

void LinkProbe::Note(LinkProbe* probe) {
  ++probe->ticks_;
  int64_t us = probe->clock_.NowUs();
  bool connected = probe->device_.connected;
  std::lock_guard<std::mutex> lock(probe->mutex_);
  // The first poll is noted whatever its value, so a link that starts out down gives a false entry
  // at that tick.
  if (probe->changes_.empty() || probe->changes_.back().second != connected) {
    probe->changes_.emplace_back(us, connected);
  }
}

std::string LinkProbe::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

int64_t LinkProbe::UsOf(bool value, int nth) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& change : changes_) {
    // nth drops only on entries that match value. With true, false, true recorded, UsOf(true, 2)
    // passes the first and returns the third entry's time.
    if (change.second == value && --nth == 0) return change.first;
  }
  return -1;
}

int LinkProbe::TickOf(bool value, int nth) const {
  int64_t us = UsOf(value, nth);
  // Rounds down to a whole tick: 13000000 us gives tick 650.
  return us < 0 ? -1 : static_cast<int>(us / 20000);
}

bool LinkProbe::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !changes_.empty() && changes_.back().second;
}

void LinkTest::SetUp() {
  RequirePrivateNetwork();
  // A fatal assertion ends only the function it is in, so SetUp has to check for it here.
  if (HasFatalFailure()) return;
  CLog::Instance();  // sets the prefix that Line() uses
  // Direct calls of Connect need the sockets library, as Start would.
  socketsStarted_ = os::SocketsStartup() == 0;
  ASSERT_TRUE(sim.Start(0));
}

void LinkTest::TearDown() {
  device.Stop();
  sim.Stop();
  // TearDown runs even when SetUp gave up early, hence the flag. The cleanup comes after both
  // users of sockets have stopped.
  if (socketsStarted_) os::SocketsCleanup();
}

void LinkTest::Configure(int32_t keepalivePeriodMs) {
  device.Configure("127.0.0.1", sim.Port(), iosim::kRequest, keepalivePeriodMs, iosim::kRequest);
}

std::string LinkTest::Line(const std::string& message) {
  return CLog::prefix + message + "\n";
}

bool LinkTest::WaitForLog(const std::string& message, std::chrono::milliseconds timeout) {
  return host.WaitForLog(Line(message), timeout);
}

int LinkTest::CountLogStartingWith(const std::string& text) {
  int n = 0;
  for (const std::string& line : host.LogLines()) n += line.rfind(CLog::prefix + text, 0) == 0;
  return n;
}

int LinkTest::IndexOfLog(const std::string& message) {
  std::vector<std::string> lines = host.LogLines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == Line(message)) return static_cast<int>(i);
  }
  return -1;
}

bool LinkTest::RunClockUntil(const std::function<bool()>& cond, int64_t limitUs) {
  // ... and a link the device closed is closed at the simulator too, which
  // takes one connection at a time.
  auto settled = [&] {
    if (!device.connected) return !sim.HasConnection() || sim.BacklogFull();
    // Each frame is 16 bytes, so three frames sent need at least 48 bytes counted by the probe.
    return CountLog("TX: 11B") <= sim.Requests() && probe.Bytes() >= 16 * sim.FramesSent();
  };
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (cond()) return true;
    // Short looks, so that a thread that never waits again (a connect that
    // blocks) does not hold the test up once cond holds.
    int64_t next = clock.NextDeadline(std::chrono::milliseconds(20));
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // No deadline was found within the short look, so cond is tried again.
    if (next < 0) continue;
    if (next == LinkClock::kNever || next > limitUs) return false;
    if (!WaitUntil(settled, std::chrono::seconds(10))) {
      ADD_FAILURE() << "I/O did not settle: " << CountLog("TX: 11B") << " requests sent, "
                    << sim.Requests() << " received; " << probe.Bytes() << " bytes received of "
                    << 16 * sim.FramesSent() << "; connected " << device.connected.load()
                    << ", simulator connection " << sim.HasConnection();
      return false;
    }
    // The settled traffic may have fulfilled cond, which must be noticed before the clock moves
    // past that moment.
    if (cond()) return true;
    clock.AdvanceTo(next);
  }
}

void LinkTest::StartClocked() {
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(RunClockUntil([&] { return probe.Ticks() > 0; }));
}
