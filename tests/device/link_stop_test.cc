// How the link ends and starts again when the host does what real hosts
// do: Disconnect from inside a callback, a Disconnect that gives up on a
// callback that does not return, two Disconnects at once, Connect right
// after, a reconnect stuck in its lookup or its connect. On the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "device/link_schedule.h"
#include "device/link_threads.h"
#include "os/socket.h"
#include "tests/device/link_fixture.h"
#include "tests/device/stalled_resolver.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Holds a link thread inside a callback until the test lets it go.
class Gate {
 public:
  void HoldHere() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    held_ = false;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

class LinkStopTest : public LinkTest {
 protected:
  // Stops and returns how long Stop took.
  milliseconds TimedStop() {
    auto start = steady_clock::now();
    EXPECT_EQ(device.Stop(), 0);
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  }
  const std::string stillInside_ =
      "Device: a link thread is still inside a host callback; it ends on its own";
};

// Disconnect from inside the setVariable of Conn "1": the link ends when the
// callback returns, the host hears that it is down, and the run lets go of
// its threads and the sockets library without a second Disconnect.
TEST_F(LinkStopTest, AStopFromInsideACallbackEndsTheRunAndTellsTheHost) {
  std::atomic<bool> stopped{false};
  probe.beforeTick = [&] {
    if (!stopped && device.connected) {
      stopped = true;
      EXPECT_EQ(device.Stop(), 0);
    }
  };
  Configure();
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return stopped && !device.Running(); }));
  EXPECT_EQ(probe.TickOf(false), 0) << "the end of the link is told";
  EXPECT_FALSE(probe.Connected());
  EXPECT_FALSE(device.socketsStarted);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  EXPECT_EQ(CountLog("WorkerProc Exit"), 1);
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), 1);
}

// Disconnect and Connect from inside the same callback: the old run ends
// when the callback returns, and the new one starts by itself.
TEST_F(LinkStopTest, AStopAndStartFromInsideACallbackLinksAgain) {
  int calls = 0;
  probe.beforeTick = [&] {
    if (calls++ == 0 && device.connected) {
      device.Stop();
      EXPECT_EQ(device.Start(), 0);
    }
  };
  Configure();
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(sim.WaitForConnections(2)) << "no new link after Stop and Start in a callback";
  EXPECT_TRUE(WaitUntil([&] { return device.connected.load(); }));
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 2);
  EXPECT_EQ(CountLog(
                "Device: a link thread of the last run has not ended yet; the link starts as soon "
                "as it has"),
            1);
}

// A host callback that does not return for longer than Stop waits: Stop
// gives up and says so; a Connect (Start) meanwhile is not lost: the link
// starts once the old thread is out.
TEST_F(LinkStopTest, AStartAfterAStopThatGaveUpLinksOnceTheOldRunEnds) {
  Gate gate;
  bool holding = true;
  probe.beforeTick = [&] {
    if (holding && device.connected) {
      holding = false;
      gate.HoldHere();
    }
  };
  Configure();
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(gate.WaitHeld());
  EXPECT_GE(TimedStop(), milliseconds(1900)) << "Stop waits for the link threads first";
  EXPECT_EQ(CountLog(stillInside_), 1);
  EXPECT_TRUE(device.Running());
  ASSERT_EQ(device.Start(), 0);
  EXPECT_EQ(sim.Connections(), 1) << "nothing starts while the old thread is inside the host";
  gate.Open();
  ASSERT_TRUE(sim.WaitForConnections(2)) << "the Start was lost";
  EXPECT_TRUE(WaitUntil([&] { return device.connected.load(); }));
  EXPECT_LT(TimedStop(), milliseconds(1000));
  EXPECT_EQ(CountLog(stillInside_), 1);
  EXPECT_FALSE(device.Running());
}

// Two host threads call Disconnect at once: both wait for the same end, and
// neither gives up.
TEST_F(LinkStopTest, TwoStopsAtOnceBothSeeTheEnd) {
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  auto first = std::async(std::launch::async, [&] { return TimedStop(); });
  auto second = std::async(std::launch::async, [&] { return TimedStop(); });
  EXPECT_LT(first.get(), milliseconds(1000));
  EXPECT_LT(second.get(), milliseconds(1000));
  EXPECT_EQ(CountLog(stillInside_), 0);
  EXPECT_FALSE(device.Running());
  EXPECT_FALSE(device.socketsStarted);
}

// A Stop that lands while the host takes its time over "Connected to
// device" (the connect is done, the link not yet stored): the link that the
// connect made must not outlive the Stop, and the next Start links anew.
TEST_F(LinkStopTest, AStopDuringTheConnectsLastLineLeavesNoLinkBehind) {
  Gate gate;
  std::atomic<bool> held{false};
  host.afterEvent = [&](const HostEvent& e) {
    if (e.kind == HostEvent::kLog && e.text == Line("Connected to device") && !held.exchange(true)) {
      gate.HoldHere();
    }
  };
  Configure();
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(gate.WaitHeld());
  auto stop = std::async(std::launch::async, [&] { return TimedStop(); });
  ASSERT_TRUE(WaitForLog("Device: Waiting for ka thread termination"));
  gate.Open();
  EXPECT_LT(stop.get(), milliseconds(1900));
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); })) << "the link outlived its Stop";
  ASSERT_EQ(device.Start(), 0);
  ASSERT_TRUE(sim.WaitForConnections(2));
  EXPECT_TRUE(WaitUntil([&] { return device.connected.load(); }));
  EXPECT_EQ(CountLog("Device: Connect: already connected"), 0);
}

// A second host thread's Start while a Stop waits for the threads (their
// exit line told slowly): the Stop waits for its own run, not for the next
// one, which begins after it and is heard until its own Stop.
TEST_F(LinkStopTest, AStartDuringAStopIsANewRunThatTheStopDoesNotWaitFor) {
  Gate gate;
  std::atomic<bool> held{false};
  host.afterEvent = [&](const HostEvent& e) {
    if (e.kind == HostEvent::kLog && e.text == Line("ConnKeepaliveProc Exit") &&
        !held.exchange(true)) {
      gate.HoldHere();
    }
  };
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  auto stop = std::async(std::launch::async, [&] { return TimedStop(); });
  ASSERT_TRUE(gate.WaitHeld());
  ASSERT_EQ(device.Start(), 0);  // the second host thread's Connect
  gate.Open();
  EXPECT_LT(stop.get(), milliseconds(1900));
  EXPECT_EQ(CountLog(stillInside_), 0);
  ASSERT_TRUE(sim.WaitForConnections(2)) << "the new run did not link";
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(true, 2) >= 0; }))
      << "the new run's link is not told";
  EXPECT_EQ(CountLog("ConnKeepaliveProc Start"), 2);
  EXPECT_LT(TimedStop(), milliseconds(1900));
  EXPECT_EQ(CountLog(stillInside_), 0);
  EXPECT_FALSE(probe.Connected()) << "the new run's end is told";
  EXPECT_EQ(CountLog("ConnKeepaliveProc Exit"), 2);
  EXPECT_FALSE(device.Running());
}

// A module that is switched off answers no SYN: the attempt is given up
// after the plugin's own time-out, told as a timed-out connect, and the next
// attempt comes on the usual schedule.
TEST_F(LinkStopTest, AConnectThatGetsNoAnswerTimesOut) {
  sim.SetBacklogFull(true);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
  Configure();
  ASSERT_EQ(device.Start(), 0);
  std::string connectLine = "Device: Connect to 127.0.0.1:" + std::to_string(sim.Port());
  ASSERT_TRUE(WaitForLog(connectLine));
  // A second Connect of the host meanwhile returns at once: the attempt
  // holds no lock that it needs.
  auto before = steady_clock::now();
  EXPECT_EQ(device.Start(), 0);
  EXPECT_LT(steady_clock::now() - before, milliseconds(1000));
  const std::string timedOut =
      "Connection failed, WSA error " + std::to_string(os::kSocketTimedOut);
  ASSERT_TRUE(RunClockUntil([&] { return CountLog(timedOut) == 1; }));
  EXPECT_EQ(clock.NowUs(), Device::kConnectTimeoutUs);
  ASSERT_TRUE(RunClockUntil([&] { return CountLog(connectLine) == 2; }));
  EXPECT_EQ(clock.NowUs(), Device::kConnectTimeoutUs + 1000 * LinkSchedule::kTickUs)
      << "tick 0 is the end of the first attempt; the next comes at tick 1000";
  EXPECT_LT(TimedStop(), milliseconds(1000));
}

TEST_F(LinkStopTest, AStopDoesNotWaitForAReconnectsLookup) {
  device.Configure("module.lan", sim.Port(), iosim::kRequest, 10000, iosim::kRequest);
  // A name server that answered the first lookup and stays silent at the
  // reconnect's.
  using Resolver = StalledResolver<1>;
  device.lookup = Resolver::Lookup;
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.CloseNow();
  ASSERT_TRUE(WaitForLog("Device: connection closed by peer"));
  ASSERT_TRUE(RunClockUntil([&] { return CountLog("Device: reconnect") == 1; }));
  ASSERT_TRUE(Resolver::WaitCalls(2));
  milliseconds took = TimedStop();
  size_t linesAtStop = host.LogLines().size();
  Resolver::ReleaseAndWait();
  EXPECT_LT(took, milliseconds(1000)) << "Stop waited for the lookup";
  EXPECT_EQ(CountLog("Device: Connect: stopping"), 1);
  EXPECT_EQ(host.LogLines().size(), linesAtStop) << "the late answer is thrown away";
}

// The module's answer has arrived but is still being handed on when its
// time-out falls due (the process stood still in between): the link is not
// dropped for lack of a reply that is already here.
TEST_F(LinkStopTest, AReplyBeingReadIsNotTimedOut) {
  StatusReporter reporter{device};  // a whole frame answers the request
  probe.reporter = &reporter;
  Gate gate;
  probe.beforeByte = [&](uint8_t, uint32_t) {
    if (probe.Bytes() == 16) gate.HoldHere();  // the first byte of the second frame
  };
  Configure();
  StartClocked();
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 16; }));
  ASSERT_TRUE(RunClockUntil([&] { return CountLog("Keepalive, counter = 500") == 1; }));
  ASSERT_TRUE(gate.WaitHeld());
  const int64_t timeoutTick = 500 + LinkSchedule::kReplyTimeoutTicks;
  clock.AdvanceTo(timeoutTick * LinkSchedule::kTickUs);
  EXPECT_EQ(clock.NextDeadline(), (timeoutTick + 1) * LinkSchedule::kTickUs)
      << "the time-out is looked at again a tick later";
  EXPECT_TRUE(device.connected);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 32; }));
  ASSERT_TRUE(WaitUntil([&] { return device.keepalivePending == -1; }));
  clock.AdvanceTo((timeoutTick + 1) * LinkSchedule::kTickUs);
  EXPECT_NE(clock.NextDeadline(), -1);
  EXPECT_TRUE(device.connected);
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 0);
  device.Stop();  // before the reporter goes
}

}  // namespace
