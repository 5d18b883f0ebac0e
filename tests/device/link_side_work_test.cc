// The owner's side work in the supervisor's wait (the settings file's
// follower in the plugin): due at its own time on the link clock, and what it
// changes takes effect at once: a move of the link connects to the new
// address right away, a new period counts from the last request.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "device/link_schedule.h"
#include "os/socket.h"
#include "tests/device/link_fixture.h"

namespace {

// Due once, at dueUs, when it runs what.
class OneShot : public LinkSideWork {
 public:
  OneShot(int64_t dueUs, std::function<void()> what) : dueUs_(dueUs), what_(std::move(what)) {}
  os::WaitHandle Handle() override { return os::kNoWaitHandle; }
  void OnSignaled(int64_t) override {}
  int64_t NextDueUs() override { return dueUs_; }
  void OnDue(int64_t nowUs) override {
    ranAtUs = nowUs;
    dueUs_ = LinkClock::kNever;
    what_();
  }
  int64_t ranAtUs = -1;

 private:
  int64_t dueUs_;
  std::function<void()> what_;
};

using LinkSideWorkTest = LinkTest;

TEST_F(LinkSideWorkTest, AMoveEndsTheLinkAndConnectsToTheNewAddressAtOnce) {
  iosim::Simulator other;
  ASSERT_TRUE(other.Start(0));
  const int64_t moveAtUs = 1234567;  // between ticks 61 and 62
  OneShot move(moveAtUs, [&] { device.MoveTo("127.0.0.1", other.Port()); });
  device.sideWork = &move;
  Configure();
  StartClocked();
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(true, 2) > 0; }));
  EXPECT_EQ(move.ranAtUs, moveAtUs);
  EXPECT_EQ(probe.UsOf(false), moveAtUs) << "the old link's end is told at once";
  EXPECT_EQ(probe.UsOf(true, 2), moveAtUs) << "connected at once, not at a tick";
  EXPECT_EQ(CountLog("Device: Connect to 127.0.0.1:" + std::to_string(other.Port())), 1);
  EXPECT_TRUE(other.WaitForRequests(1));
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  device.Stop();
  other.Stop();
}

// A name server that stays silent on "module.lan" until released, and
// looks every other name up at once.
struct SilentOnModuleLan {
  static bool Lookup(const char* host, os::SocketAddress* result, int* error) {
    if (std::string(host) != "module.lan") return os::LookupHost(host, result, error);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return released; });
    *error = 11002;  // WSAHOST_NOT_FOUND
    return false;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool released = false;
};

// An edit that moves the link while the attempt at the old address waits
// (a module that answers no SYN, a name server that stays silent) applies at
// its own time: the attempt is given up and the new address tried at once,
// not after the connect's time-out or the lookup's end.
TEST_F(LinkSideWorkTest, AMoveDuringAPendingConnectOrLookupAppliesAtOnce) {
  for (bool lookup : {false, true}) {
    SCOPED_TRACE(lookup ? "a silent lookup" : "a connect with no answer");
    host.Clear();
    iosim::Simulator other;
    ASSERT_TRUE(other.Start(0));
    const int64_t moveAtUs = clock.NowUs() + 1000000;
    OneShot move(moveAtUs, [&] { device.MoveTo("127.0.0.1", other.Port()); });
    device.sideWork = &move;
    if (lookup) {
      device.lookup = SilentOnModuleLan::Lookup;
      device.Configure("module.lan", sim.Port(), iosim::kRequest, 10000, iosim::kRequest);
    } else {
      sim.SetBacklogFull(true);
      ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
      Configure();
    }
    ASSERT_EQ(device.Start(), 0);
    const std::string moved = "Device: Connect to 127.0.0.1:" + std::to_string(other.Port());
    ASSERT_TRUE(RunClockUntil([&] { return CountLog(moved) == 1; }, moveAtUs + 30000000));
    EXPECT_EQ(move.ranAtUs, moveAtUs);
    EXPECT_EQ(clock.NowUs(), moveAtUs) << "the move waited for the old attempt";
    EXPECT_TRUE(other.WaitForRequests(1));
    EXPECT_TRUE(WaitUntil([&] { return device.connected.load(); }));
    device.Stop();
    device.sideWork = nullptr;
    sim.SetBacklogFull(false);
    other.Stop();
  }
  SilentOnModuleLan::Release();
}

TEST_F(LinkSideWorkTest, ANewPeriodCountsFromTheLastRequest) {
  // At tick 100 of a 500-tick period the period becomes 200 ticks: the next
  // request goes out 200 ticks after the preamble's link came up.
  StatusReporter reporter{device};  // its frames answer the requests
  probe.reporter = &reporter;
  OneShot change(100 * LinkSchedule::kTickUs, [&] { device.SetKeepalivePeriod(200 * 20); });
  device.sideWork = &change;
  Configure(10000);
  StartClocked();
  // Counted on the wire: at this period only one request in 500 ticks is
  // logged.
  ASSERT_TRUE(RunClockUntil([&] { return clock.NowUs() >= 200 * LinkSchedule::kTickUs; }));
  EXPECT_EQ(clock.NowUs(), 200 * LinkSchedule::kTickUs);
  // A quiet request is not in the log, so the clock waits here for its
  // answer by hand.
  ASSERT_TRUE(sim.WaitForRequests(2));
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 32 && device.keepalivePending == -1; }));
  ASSERT_TRUE(RunClockUntil([&] { return clock.NowUs() >= 400 * LinkSchedule::kTickUs; }));
  EXPECT_EQ(clock.NowUs(), 400 * LinkSchedule::kTickUs);
  EXPECT_TRUE(sim.WaitForRequests(3));
  EXPECT_EQ(sim.Requests(), 3);
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 0);
  device.Stop();  // before the reporter goes
}

}  // namespace
