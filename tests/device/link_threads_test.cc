// The two link threads against the simulator, on a clock that the test
// moves from one deadline of the supervisor to the next: tick numbers are
// exact and a run of thousands of ticks takes milliseconds. RealTiming keeps
// the system clock.
#include "device/link_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "device/link_schedule.h"
#include "os/cpu_time.h"
#include "os/sleep.h"
#include "tests/device/link_fixture.h"
#include "tests/device/stalled_resolver.h"
#include "tests/support/socket_probe.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class LinkThreadsTest : public LinkTest {
 protected:
  // Counters of the "Keepalive, counter = %u" lines, in order.
  std::vector<unsigned> KeepaliveCounters() {
    std::vector<unsigned> counters;
    std::string head = CLog::prefix + "Keepalive, counter = ";
    for (const std::string& line : host.LogLines()) {
      if (line.rfind(head, 0) == 0) counters.push_back(std::stoul(line.substr(head.size())));
    }
    return counters;
  }
  // Stops and returns how long Stop took.
  milliseconds TimedStop() {
    auto start = steady_clock::now();
    EXPECT_EQ(device.Stop(), 0);
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  }
};

TEST_F(LinkThreadsTest, ConnectsDeliversBytesAndStopsInOrder) {
  Configure();
  sim.SetInputs(0x81);
  StartClocked();
  EXPECT_EQ(probe.TickOf(true), 0) << "the first connect is published before the first tick";
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 16; }));
  EXPECT_EQ(probe.Received(), iosim::FrameFor(0x81));
  EXPECT_EQ(sim.Received(), iosim::kRequest);
  // Frames that come fast, two at once or one byte at a time all arrive whole.
  sim.Flood(50);
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 16 * 51; }));
  sim.SetDoubleFrames(true);
  sim.SetByteDelayMs(1);
  sim.SetInputs(0x7E);
  device.Send(iosim::kRequest);
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 16 * 53; }));
  EXPECT_EQ(probe.Received().substr(16 * 51), iosim::FrameFor(0x7E) + iosim::FrameFor(0x7E));

  EXPECT_LT(TimedStop(), milliseconds(10000));
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 1);
  int closing = IndexOfLog("Device: Closing connection");
  int workerExit = IndexOfLog("WorkerProc Exit");
  int kaExit = IndexOfLog("ConnKeepaliveProc Exit");
  int done = IndexOfLog("Device: ka thread terminated");
  ASSERT_GE(closing, 0);
  EXPECT_GT(workerExit, closing);
  EXPECT_GT(kaExit, closing);
  EXPECT_GT(done, workerExit);
  EXPECT_GT(done, kaExit);
  EXPECT_EQ(CountLog("Device: connection closed by peer"), 0);
  EXPECT_FALSE(device.Running()) << "the run has let go of its threads";
  EXPECT_FALSE(device.connected);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
}

TEST_F(LinkThreadsTest, SecondStartStartsNoSecondPair) {
  Configure();
  StartClocked();
  EXPECT_EQ(device.Start(), 0);
  ASSERT_TRUE(RunClockUntil([&] { return clock.NowUs() >= 20 * 20000; }));
  device.Stop();
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 1);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), 1);
  EXPECT_EQ(CountLog("WorkerProc Exit"), 1);
  EXPECT_EQ(sim.Connections(), 1);
  // After a Stop the device starts again.
  host.Clear();
  ASSERT_EQ(device.Start(), 0);
  EXPECT_TRUE(sim.WaitForConnections(2));
  device.Stop();
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 1);
}

struct KeepaliveCase {
  int32_t periodMs;
  unsigned everyTicks;  // 0: never
};

class KeepalivePeriod : public LinkThreadsTest,
                        public ::testing::WithParamInterface<KeepaliveCase> {};

TEST_P(KeepalivePeriod, SendsEveryPeriodOver20Ticks) {
  Configure(GetParam().periodMs);
  StartClocked();
  unsigned every = GetParam().everyTicks;
  if (every == 0) {
    // Nothing is ever due on an idle link: the supervisor sleeps for good.
    EXPECT_EQ(clock.NextDeadline(), LinkClock::kNever);
    EXPECT_TRUE(KeepaliveCounters().empty());
    EXPECT_TRUE(sim.WaitForRequests(1));
    EXPECT_EQ(sim.Requests(), 1) << "only the preamble";
    return;
  }
  // Counted on the wire: a period this short logs only one request in 500
  // ticks. The clock moves from deadline to deadline, so it stops at the
  // third request's tick, and nothing more is sent while it stands.
  const int64_t third = 3 * every * LinkSchedule::kTickUs;
  ASSERT_TRUE(RunClockUntil([&] { return clock.NowUs() >= third; }));
  EXPECT_EQ(clock.NowUs(), third);
  EXPECT_TRUE(sim.WaitForRequests(4));
  EXPECT_TRUE(sim.WaitForFrames(4));
  EXPECT_EQ(sim.Requests(), 4);
  EXPECT_EQ(sim.BadBytes(), 0);
  EXPECT_TRUE(KeepaliveCounters().empty());
  EXPECT_EQ(CountLogStartingWith("TX: "), 1) << "the preamble's line only";
}

INSTANTIATE_TEST_SUITE_P(Periods, KeepalivePeriod,
                         ::testing::Values(KeepaliveCase{1, 1}, KeepaliveCase{19, 1},
                                           KeepaliveCase{20, 1}, KeepaliveCase{59, 2},
                                           KeepaliveCase{100, 5}, KeepaliveCase{0, 0},
                                           KeepaliveCase{-1, 0}),
                         [](const auto& info) {
                           int32_t p = info.param.periodMs;
                           return p < 0 ? "PeriodMinus" + std::to_string(-p)
                                        : "Period" + std::to_string(p);
                         });

TEST_F(LinkThreadsTest, RealTimingKeepaliveEvery5Ticks) {
  Configure(100);
  device.clock = &DefaultLinkClock();
  auto start = steady_clock::now();
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(sim.WaitForRequests(4));
  auto elapsed = steady_clock::now() - start;
  // Tick 15 is due 300 ms after the first connect: a lower bound, never
  // flaky.
  EXPECT_GE(elapsed, milliseconds(15 * 20));
}

TEST_F(LinkThreadsTest, QueuedMessagesGoOutOnePerTick) {
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  int64_t queuedAt = clock.NowUs();
  device.QueueMessage("AB");
  device.QueueMessage("CDE");
  ASSERT_TRUE(RunClockUntil([&] { return CountLog("TX: 3B") == 1; }));
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Received() == iosim::kRequest + "ABCDE"; }));
  EXPECT_EQ(clock.NowUs() - queuedAt, 2 * 20000) << "one per tick, from the next tick on";
  EXPECT_EQ(CountLog("TX: 2B"), 1);
  EXPECT_EQ(CountLog("TX: 3B"), 1);
}

// A silent module with a keepalive every 155 ticks: keepalive at tick 155,
// dropped 150 ticks later at 305, and the reconnect at tick 1000.
TEST_F(LinkThreadsTest, SilentModuleIsDroppedAfter150TicksAndReconnectedAt1000) {
  sim.SetSilent(true);
  Configure(155 * 20);
  StartClocked();
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_TRUE(sim.WaitForRequests(2));
  EXPECT_EQ(sim.Requests(), 2) << "the preamble and one keepalive";
  EXPECT_EQ(probe.TickOf(false), 305);
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(true, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  EXPECT_EQ(CountLog("Device: reconnect"), 1);
  EXPECT_TRUE(sim.WaitForConnections(2));
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 1);
  EXPECT_EQ(CountLog("Device: connection closed by peer"), 0);
}

// Every timed wait ends on the first 15.625 ms boundary at or after its due
// time, as on Windows' default timer: the protocol's periods still hold,
// because each tick is due at a fixed instant and lateness never adds up.
TEST_F(LinkThreadsTest, PeriodsHoldOnWindowsDefaultTimer) {
  clock.SetTimerGridUs(15625);
  Configure(10000);
  StartClocked();
  ASSERT_TRUE(sim.WaitForFrames(1));
  sim.SetSilent(true);  // answers the preamble only
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(false, 2) > 0; }));
  EXPECT_EQ(KeepaliveCounters(), std::vector<unsigned>({500, 1350}));
  auto seconds = [](int64_t us) { return static_cast<double>(us) / 1e6; };
  // Keepalive at 10 s, dropped 3 s later; back at 20 s; the next keepalive
  // 500 connected ticks after the last (at tick 1350), dropped at 30 s.
  EXPECT_NEAR(seconds(probe.UsOf(false, 1)), 13.0, 0.13);
  EXPECT_NEAR(seconds(probe.UsOf(true, 2)), 20.0, 0.20);
  EXPECT_NEAR(seconds(probe.UsOf(false, 2)), 30.0, 0.30);
}

TEST_F(LinkThreadsTest, FailedFirstConnectIsRetriedAtTick1000) {
  Configure();
  sim.StopListening();
  ASSERT_TRUE(sim.WaitFor([&] { return !sim.Listening(); }));
  StartClocked();
  EXPECT_EQ(probe.TickOf(false), 0);
  EXPECT_EQ(CountLogStartingWith("Connection failed, WSA error "), 1);
  sim.RestartListening();
  ASSERT_TRUE(sim.WaitFor([&] { return sim.Listening(); }));
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(true) > 0; }));
  EXPECT_EQ(probe.TickOf(true), 1000);
  EXPECT_EQ(CountLog("Device: reconnect"), 1);
}

TEST_F(LinkThreadsTest, PeerCloseEndsTheLinkWithoutSpinning) {
  sim.SetCloseAfterRequests(1);  // answers the preamble, then closes
  Configure();
  StartClocked();
  ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) >= 0; }));
  EXPECT_EQ(probe.Bytes(), 16);
  // The clock stands still until the test moves it: the window below is
  // all idle link.
  double cpuBefore = os::ProcessCpuSeconds();
  auto wallBefore = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(800));
  double cpu = os::ProcessCpuSeconds() - cpuBefore;
  double wall = std::chrono::duration<double>(steady_clock::now() - wallBefore).count();
  printf("CPU during %.3f s after the peer closed: %.3f s\n", wall, cpu);
  RecordProperty("cpu_ms_after_peer_close", static_cast<int>(cpu * 1000));
  // A receive loop that spins burns a whole core, about wall seconds.
  EXPECT_LT(cpu, wall * 0.3);
  EXPECT_EQ(CountLog("Device: connection closed by peer"), 1);
  EXPECT_EQ(CountLogStartingWith("recv() WSA error"), 0);
  // The supervisor reconnects on its normal schedule (the simulator may
  // close the new link before it is published as up).
  ASSERT_TRUE(RunClockUntil([&] { return sim.Connections() == 2; }));
  EXPECT_EQ(clock.NowUs() / 20000, 1000);
  EXPECT_TRUE(WaitForLog("Device: connection closed by peer") &&
              WaitUntil([&] { return CountLog("Device: connection closed by peer") == 2; }));
}

TEST_F(LinkThreadsTest, PeerCloseIsSeenAtOnce) {
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.CloseNow();
  ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) >= 0; }));
  EXPECT_EQ(probe.TickOf(false), 0) << "published at once, with the clock standing still";
  sim.ResetNow();  // nothing to reset: the device closed already
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 0);
}

TEST_F(LinkThreadsTest, ResetByThePeerEndsTheLinkAtOnce) {
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.ResetNow();
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) >= 0; }));
  EXPECT_EQ(probe.TickOf(false), 0) << "published at once, with the clock standing still";
  // A receive error natively; Wine may report a reset as the end of the
  // stream instead. Either way exactly one line says why the link ended.
  EXPECT_EQ(
      CountLogStartingWith("recv() WSA error ") + CountLog("Device: connection closed by peer"), 1);
#ifndef _WIN32
  EXPECT_EQ(CountLogStartingWith("recv() WSA error "), 1) << "a real receive error is told";
#endif
}

TEST_F(LinkThreadsTest, StopDoesNotWaitForANameLookupThatNeverAnswers) {
  device.Configure("module.lan", sim.Port(), iosim::kRequest, 10000, iosim::kRequest);
  // A name server that reads the query and stays silent.
  using Resolver = StalledResolver<0>;
  device.lookup = Resolver::Lookup;
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(Resolver::WaitCalls(1));
  // Without the lookup's own thread this Stop waits for the resolver; the
  // guard lets it go after 30 s so that the test can end.
  std::future<int32_t> stop = std::async(std::launch::async, [&] { return device.Stop(); });
  bool stopped = stop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  size_t linesAtStop = host.LogLines().size();
  Resolver::ReleaseAndWait();
  ASSERT_TRUE(stopped) << "Stop waited for the name lookup";
  EXPECT_EQ(CountLog("Device: Connect: stopping"), 1);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), 1);
  EXPECT_EQ(CountLog("Device: ka thread terminated"), 1);
  // The late answer is thrown away: nothing more reaches the host.
  EXPECT_EQ(host.LogLines().size(), linesAtStop);
  EXPECT_EQ(CountLogStartingWith("Failed to resolve host address"), 0);
  EXPECT_EQ(sim.Connections(), 0);
}

// An empty Address would be looked up as this very machine: no connection,
// a line that says why, and the next attempt on the usual schedule.
TEST_F(LinkThreadsTest, AnEmptyAddressIsNeverConnectedAndRetriedEvery1000Ticks) {
  device.Configure("", sim.Port(), iosim::kRequest, 10000, iosim::kRequest);
  StartClocked();
  const std::string noAddress = "Device: no module address: Address is empty in the settings file";
  ASSERT_TRUE(RunClockUntil([&] { return CountLog(noAddress) == 2; }));
  EXPECT_EQ(clock.NowUs() / 20000, 1000);
  EXPECT_EQ(probe.TickOf(false), 0);
  EXPECT_EQ(CountLogStartingWith("Failed to resolve host address"), 0);
  EXPECT_EQ(CountLog("Device: reconnect"), 1);
  EXPECT_EQ(sim.Connections(), 0);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
}

// A handle closed while another thread may still pass it to a call would
// let that call reach whatever socket the system gives the number to next
// (on Windows at once): the link's socket is closed only once no thread
// uses it, whatever closes the link.
TEST_F(LinkThreadsTest, TheSocketIsClosedOnlyOnceNoThreadUsesIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, release = false;
  probe.beforeByte = [&](uint8_t, uint32_t) {  // holds the first byte
    std::unique_lock<std::mutex> lock(mutex);
    if (held) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  Configure();
  StartClocked();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  os::Socket s = device.socket;
  ASSERT_NE(s, os::kInvalidSocket);
  device.CloseSocket();  // as a reply time-out does, on the supervisor's thread
  EXPECT_FALSE(device.connected);
  EXPECT_TRUE(SocketHandleOpen(s)) << "closed while the receive thread still uses it";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return !SocketHandleOpen(s); }, std::chrono::seconds(30)));
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
}

enum class StopWhen {
  kConnected,
  kDisconnected,
  kNeverStarted,
  kFirstConnectBlocked,
  kReconnectBlocked
};

std::string StopCaseName(const ::testing::TestParamInfo<StopWhen>& info) {
  static const char* const kNames[] = {"Connected", "Disconnected", "NeverStarted",
                                       "FirstConnectBlocked", "ReconnectBlocked"};
  return kNames[static_cast<int>(info.param)];
}

// The blocked-connect cases: an attempt still in progress (the module's
// backlog is full) when Stop comes, which ends it at once on every platform.
class StopPromptly : public LinkThreadsTest, public ::testing::WithParamInterface<StopWhen> {};

TEST_P(StopPromptly, StopReturnsPromptly) {
  Configure();
  std::string connectLine = "Device: Connect to 127.0.0.1:" + std::to_string(sim.Port());
  auto blocked = [&](int attempts) {
    // The attempt's connect line is there and nothing has ended it.
    return WaitUntil([&] { return CountLog(connectLine) == attempts; }) &&
           CountLog("Connected to device") == attempts - 1 &&
           CountLogStartingWith("Connection failed") == 0;
  };
  switch (GetParam()) {
    case StopWhen::kConnected:
      StartClocked();
      ASSERT_TRUE(sim.WaitForRequests(1));
      break;
    case StopWhen::kDisconnected:
      sim.StopListening();
      ASSERT_TRUE(sim.WaitFor([&] { return !sim.Listening(); }));
      StartClocked();
      break;
    case StopWhen::kNeverStarted:
      break;
    case StopWhen::kFirstConnectBlocked:
      sim.SetBacklogFull(true);
      ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
      ASSERT_EQ(device.Start(), 0);
      os::SleepMs(200);
      ASSERT_TRUE(blocked(1));
      EXPECT_EQ(probe.Ticks(), 0);
      break;
    case StopWhen::kReconnectBlocked:
      StartClocked();
      ASSERT_TRUE(sim.WaitForRequests(1));
      sim.SetBacklogFull(true);
      ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
      sim.CloseNow();
      ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
      ASSERT_TRUE(RunClockUntil([&] { return CountLog("Device: reconnect") == 1; }));
      os::SleepMs(200);
      ASSERT_TRUE(blocked(2)) << "the reconnect should still be in progress";
      break;
  }
  // A hang would be 20 s and more; the bound only guards against it.
  EXPECT_LT(TimedStop(), milliseconds(10000));
  EXPECT_FALSE(device.Running());
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  // The plugin's own close is no receive error.
  EXPECT_EQ(CountLogStartingWith("recv() WSA error"), 0);
  // Only the simulator's close before the blocked reconnect is the peer's.
  EXPECT_EQ(CountLog("Device: connection closed by peer"),
            GetParam() == StopWhen::kReconnectBlocked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(When, StopPromptly,
                         ::testing::Values(StopWhen::kConnected, StopWhen::kDisconnected,
                                           StopWhen::kNeverStarted, StopWhen::kFirstConnectBlocked,
                                           StopWhen::kReconnectBlocked),
                         StopCaseName);

}  // namespace
