// The two link threads against the simulator. Most cases run with a 1-2 ms
// tick: the tick counts are what matters, not the 20 ms. RealTiming keeps the
// shipped tick.
#include "device/link_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "os/cpu_time.h"
#include "os/sleep.h"
#include "tests/device/link_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class LinkThreadsTest : public LinkTest {
 protected:
  // Starts with the given tick and waits for the first tick.
  void StartWithTick(int tickMs) {
    device.tickMs = tickMs;
    ASSERT_EQ(device.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return probe.Ticks() > 0; }));
  }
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
  StartWithTick(2);
  EXPECT_EQ(probe.TickOf(true), 1) << "the first connect comes before the first tick";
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
  EXPECT_TRUE(device.workerExited);
  EXPECT_TRUE(device.keepaliveExited);
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(device.workerThread, os::kInvalidThread);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
}

TEST_F(LinkThreadsTest, SecondStartStartsNoSecondPair) {
  Configure();
  StartWithTick(2);
  EXPECT_EQ(device.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.Ticks() > 20; }));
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
  StartWithTick(1);
  unsigned every = GetParam().everyTicks;
  if (every == 0) {
    ASSERT_TRUE(WaitUntil([&] { return probe.Ticks() >= 100; }));
    EXPECT_TRUE(KeepaliveCounters().empty());
    EXPECT_EQ(sim.Requests(), 1) << "only the preamble";
    return;
  }
  ASSERT_TRUE(WaitUntil([&] { return KeepaliveCounters().size() >= 3; }));
  std::vector<unsigned> counters = KeepaliveCounters();
  EXPECT_EQ(counters[0], every);
  EXPECT_EQ(counters[1], 2 * every);
  EXPECT_EQ(counters[2], 3 * every);
  EXPECT_TRUE(sim.WaitForRequests(4));
  EXPECT_EQ(sim.BadBytes(), 0);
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
  auto start = steady_clock::now();
  ASSERT_EQ(device.Start(), 0);  // the shipped 20 ms tick
  ASSERT_TRUE(WaitUntil([&] { return KeepaliveCounters().size() >= 3; }));
  auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(KeepaliveCounters(), std::vector<unsigned>({5, 10, 15}));
  // Tick 15 comes after 14 sleeps of at least 20 ms: a lower bound, never
  // flaky.
  EXPECT_GE(elapsed, milliseconds(14 * 20));
}

TEST_F(LinkThreadsTest, QueuedMessagesGoOutOnePerTick) {
  Configure();
  StartWithTick(2);
  ASSERT_TRUE(sim.WaitForRequests(1));
  {
    ScopedLock<Mutex> lock(device.queueLock);
    device.txQueue.push_back("AB");
    device.txQueue.push_back("CDE");
  }
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Received() == iosim::kRequest + "ABCDE"; }));
  EXPECT_EQ(CountLog("TX: 2B"), 1);
  EXPECT_EQ(CountLog("TX: 3B"), 1);
}

// A silent module with a keepalive every 155 ticks (each keepalive restarts
// the count): keepalive at tick 155, dropped 150 ticks later at 305, and the
// reconnect at tick 1000.
TEST_F(LinkThreadsTest, SilentModuleIsDroppedAfter150TicksAndReconnectedAt1000) {
  sim.SetSilent(true);
  Configure(155 * 20);
  StartWithTick(1);
  ASSERT_TRUE(WaitForLog("Device: no reply for keepalive msg"));
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_EQ(KeepaliveCounters(), std::vector<unsigned>({155}));
  EXPECT_EQ(probe.TickOf(false), 305);
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(true, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  EXPECT_EQ(CountLog("Device: reconnect"), 1);
  EXPECT_TRUE(sim.WaitForConnections(2));
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 1);
  EXPECT_EQ(CountLog("Device: connection closed by peer"), 0);
}

TEST_F(LinkThreadsTest, LongRealTimingSilentModuleIsDroppedAfter150Ticks) {
  sim.SetSilent(true);
  Configure(155 * 20);
  auto start = steady_clock::now();
  ASSERT_EQ(device.Start(), 0);  // the shipped 20 ms tick
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) > 0; }));
  auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(probe.TickOf(false), 305);
  EXPECT_EQ(KeepaliveCounters(), std::vector<unsigned>({155}));
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 1);
  // Tick 305 comes after 304 sleeps of at least 20 ms: a lower bound.
  EXPECT_GE(elapsed, milliseconds(304 * 20));
  printf("305 ticks took %lld ms\n",
         static_cast<long long>(std::chrono::duration_cast<milliseconds>(elapsed).count()));
}

TEST_F(LinkThreadsTest, FailedFirstConnectIsRetriedAtTick1000) {
  Configure();
  sim.StopListening();
  ASSERT_TRUE(sim.WaitFor([&] { return !sim.Listening(); }));
  StartWithTick(1);
  EXPECT_EQ(probe.TickOf(false), 1);
  EXPECT_EQ(CountLogStartingWith("Connection failed, WSA error "), 1);
  sim.RestartListening();
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(true) > 0; }));
  EXPECT_EQ(probe.TickOf(true), 1000);
  EXPECT_EQ(CountLog("Device: reconnect"), 1);
}

TEST_F(LinkThreadsTest, PeerCloseEndsTheLinkWithoutSpinning) {
  sim.SetCloseAfterRequests(1);  // answers the preamble, then closes
  Configure();
  StartWithTick(2);
  ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_EQ(probe.Bytes(), 16);
  // The next reconnect is at tick 1000, over 2 s away: the window below is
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
  // The supervisor reconnects on its normal schedule.
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(true, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  EXPECT_TRUE(WaitForLog("Device: connection closed by peer") &&
              WaitUntil([&] { return CountLog("Device: connection closed by peer") == 2; }));
}

TEST_F(LinkThreadsTest, PeerCloseIsSeenAtOnce) {
  Configure();
  StartWithTick(2);
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.CloseNow();
  ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_LT(probe.TickOf(false), 150) << "link down before any time-out";
  sim.ResetNow();  // nothing to reset: the device closed already
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 0);
}

TEST_F(LinkThreadsTest, ResetByThePeerEndsTheLinkAtOnce) {
  Configure();
  StartWithTick(2);
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.ResetNow();
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_LT(probe.TickOf(false), 150) << "link down before any time-out";
  // A receive error natively; Wine may report a reset as the end of the
  // stream instead. Either way exactly one line says why the link ended.
  EXPECT_EQ(
      CountLogStartingWith("recv() WSA error ") + CountLog("Device: connection closed by peer"), 1);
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

// Natively Linux also ends a blocked connect after the 3 s send time-out
// (SO_SNDTIMEO bounds connect there), so the blocked-connect cases prove the
// prompt Stop under Wine, where only the close ends the connect, as on Windows.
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
      StartWithTick(2);
      ASSERT_TRUE(sim.WaitForRequests(1));
      break;
    case StopWhen::kDisconnected:
      sim.StopListening();
      ASSERT_TRUE(sim.WaitFor([&] { return !sim.Listening(); }));
      StartWithTick(2);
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
      StartWithTick(1);
      ASSERT_TRUE(sim.WaitForRequests(1));
      sim.SetBacklogFull(true);
      ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
      sim.CloseNow();
      ASSERT_TRUE(WaitForLog("Device: reconnect"));
      os::SleepMs(200);
      ASSERT_TRUE(blocked(2)) << "the reconnect should hang in connect()";
      break;
  }
  // A hang would be 20 s and more; the bound only guards against it.
  EXPECT_LT(TimedStop(), milliseconds(10000));
  EXPECT_TRUE(device.workerExited);
  EXPECT_TRUE(device.keepaliveExited);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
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
