// The link at a short keepalive period, and the receive path that hands each
// read on byte by byte, against the simulator on the test's clock, with the
// status reporter wired as Connect wires it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device/link_schedule.h"
#include "settings/settings.h"
#include "status/Gpiovoxmirape08.h"
#include "tests/device/link_fixture.h"

namespace {

constexpr int64_t kTick = LinkSchedule::kTickUs;

class ShortPeriodTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    probe.reporter = &reporter;
  }
  // Moves the clock to tick and returns once the supervisor has run it and
  // waits again.
  void RunToTick(int64_t tick) {
    ASSERT_TRUE(RunClockUntil([&] { return clock.NowUs() >= tick * kTick; }));
    ASSERT_GT(clock.NextDeadline(), tick * kTick);
  }
  // With a module that answers every request: moves the clock one deadline
  // at a time up to tick, and after each one waits until every request sent
  // so far (one per periodTicks) has been answered and the answer received,
  // since a quiet request leaves no log line to wait for.
  // Stops short of tick when the next deadline is past it.
  void RunAnswered(int64_t tick, int64_t periodTicks) {
    while (clock.NowUs() < tick * kTick) {
      const int64_t before = clock.NowUs();
      if (!RunClockUntil([&] { return clock.NowUs() > before; }, tick * kTick)) return;
      const int requests = 1 + static_cast<int>(clock.NowUs() / kTick / periodTicks);
      ASSERT_TRUE(WaitUntil([&] {
        return sim.Requests() == requests && probe.Bytes() == 16 * requests;
      })) << sim.Requests()
          << " requests of " << requests;
    }
  }
  std::vector<std::string> States() { return host.Values(reporter.stateVarName); }

  StatusReporter reporter{device};
};

// Answers the preamble, then stays silent: dropped 150 ticks after the first
// unanswered request (tick 5), though a request went out every 5 ticks; the
// reconnect comes at tick 1000, and the new link is dropped 150 ticks after
// its own first request.
TEST_F(ShortPeriodTest, SilentModuleIsDropped150TicksAfterTheOldestRequest) {
  Configure(100);
  StartClocked();
  ASSERT_TRUE(sim.WaitForFrames(1));
  sim.SetSilent(true);
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(false) > 0; }));
  EXPECT_EQ(probe.TickOf(false), 155);
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 1);
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(false, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  EXPECT_EQ(probe.TickOf(false, 2), 1155);
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 2);
  EXPECT_EQ(States(), std::vector<std::string>{"0"}) << "the one answer, before the silence";
}

// A link closed by the peer while a request waited 95 ticks: the new link
// does not go on with that count, so a module slow to answer after the
// reconnect still gets its 150 ticks.
TEST_F(ShortPeriodTest, ANewLinkStartsWithoutTheOldLinksCount) {
  sim.SetSilent(true);
  Configure(100);
  StartClocked();
  RunToTick(100);
  sim.CloseNow();
  ASSERT_TRUE(WaitUntil([&] { return probe.TickOf(false) >= 0; }));
  EXPECT_EQ(probe.TickOf(false), 100);
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(false, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  EXPECT_EQ(probe.TickOf(false, 2), 1155) << "150 ticks after the new link's first keepalive";
  EXPECT_EQ(CountLog("Device: no reply for keepalive msg"), 1);
}

struct QuietCase {
  int32_t periodMs;
  int requests;  // on the wire over the 3000 ticks, the preamble included
};

class QuietAtShortPeriod : public ShortPeriodTest,
                           public ::testing::WithParamInterface<QuietCase> {};

// A minute (3000 ticks) of unchanged inputs tells the host exactly as much at
// a period of 100 ms as at the default 10 s, though 100 times as many
// requests go out.
TEST_P(QuietAtShortPeriod, AMinuteOfUnchangedInputsLogsAndPublishesAsTheDefaultDoes) {
  sim.SetInputs(0x42);
  Configure(GetParam().periodMs);
  StartClocked();
  RunAnswered(3000, GetParam().periodMs / 20);
  EXPECT_EQ(sim.Requests(), GetParam().requests);
  // Keepalives at 500 ... 3000, the preamble's TX line and one RX buf line
  // per loud answer and the first; the link variable once and seven masks.
  EXPECT_EQ(CountLogStartingWith("Keepalive, counter = "), 6);
  EXPECT_EQ(CountLogStartingWith("TX: "), 7);
  EXPECT_EQ(CountLogStartingWith("RX buf: "), 7);
  EXPECT_EQ(States(), std::vector<std::string>(7, "66"));
  EXPECT_EQ(host.Values(reporter.connVarName), std::vector<std::string>{"1"});
  EXPECT_EQ(host.LogLines().size(), 3u + 6 + 7 + 7)
      << "ConnKeepaliveProc Start, Connect to, Connected to device and the above";
}

INSTANTIATE_TEST_SUITE_P(Periods, QuietAtShortPeriod,
                         ::testing::Values(QuietCase{10000, 7}, QuietCase{100, 601}),
                         [](const auto& info) {
                           return "Period" + std::to_string(info.param.periodMs);
                         });

// Input 1 toggles every 37 ticks at a period of 5 ticks: every change is
// published and logged at the answer that first shows it, and between
// changes only the loud answers repeat the mask.
TEST_F(ShortPeriodTest, EveryChangeOfAToggledInputIsPublishedAtOnce) {
  Configure(100);
  StartClocked();
  std::vector<std::string> masks{"0"};
  uint8_t mask = 0;
  for (int64_t tick = 37; tick <= 1100; tick += 37) {
    RunAnswered(tick, 5);
    mask ^= 1;
    sim.SetInputs(mask);
    masks.push_back(std::to_string(mask));
  }
  RunAnswered(1105, 5);  // the answer to the last change
  std::vector<std::string> states = States();
  std::vector<std::string> changes;
  for (const std::string& s : states) {
    if (changes.empty() || changes.back() != s) changes.push_back(s);
  }
  EXPECT_EQ(changes, masks);
  // The repeats: at most the answers to the requests at 500 and 1000.
  EXPECT_LE(states.size(), masks.size() + 2);
  EXPECT_EQ(CountLogStartingWith("RX buf: "), static_cast<int>(states.size()));
}

// The receive thread is held inside the handing on of one read while the
// link is closed and a new one made: the rest of that read is never handed
// on, and the new link's first frame is whole.
TEST_F(ShortPeriodTest, ARestOfAReadFromAClosedLinkIsNeverHandedOn) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, release = false;
  std::vector<uint32_t> links;  // of every byte handed on
  probe.beforeByte = [&](uint8_t, uint32_t link) {
    std::unique_lock<std::mutex> lock(mutex);
    links.push_back(link);
    if (links.size() != 1) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  sim.SetSilent(true);  // no frames: only the raw bytes below
  Configure();
  StartClocked();
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.SendRaw(std::string(8, '\x01'));  // not a frame: half of one, one read
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  const uint32_t oldLink = device.links;
  device.CloseSocket();  // as a time-out or Stop does, on another thread
  ASSERT_TRUE(RunClockUntil([&] { return probe.TickOf(true, 2) > 0; }));
  EXPECT_EQ(probe.TickOf(true, 2), 1000);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(sim.WaitForRequests(2));  // the new link's preamble, unanswered
  sim.SetInputs(0x81);
  sim.SetSilent(false);
  ASSERT_EQ(device.Send(iosim::kRequest), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.Bytes() == 17; })) << probe.Bytes() << " bytes";
  EXPECT_EQ(probe.Received(), "\x01" + iosim::FrameFor(0x81));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(links.size(), 17u);
  EXPECT_EQ(links[0], oldLink);
  EXPECT_EQ(links[1], device.links.load());
  EXPECT_NE(links[1], oldLink);
  EXPECT_EQ(States(), std::vector<std::string>{"129"});
}

struct WireCase {
  const char* line;     // in [Device]; nullptr for none
  int64_t periodTicks;  // the period it gives
  int requests;         // on the wire by tick 1000, the preamble included
};

class KeepalivePeriodOnTheWire : public ShortPeriodTest,
                                 public ::testing::WithParamInterface<WireCase> {};

// The key as Settings::Read takes it from the file, handed to the Device as
// Connect does, counted in requests at the module.
TEST_P(KeepalivePeriodOnTheWire, RequestsByTick1000) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("keepalive-period-" + std::to_string(sim.Port()) + ".cfg");
  {
    std::ofstream file(path, std::ios::binary);
    file << "[Device]\r\nAddress=127.0.0.1\r\n";
    if (GetParam().line != nullptr) file << GetParam().line << "\r\n";
  }
  Settings settings;
  ASSERT_TRUE(settings.Read(path.string(), 1920, 1080));
  std::filesystem::remove(path);
  device.Configure(settings._device.address, sim.Port(), iosim::kRequest,
                   settings._device.keepalivePeriodMs, iosim::kRequest);
  StartClocked();
  // Not past tick 1000: the hour-long period's next request is far later.
  RunAnswered(1000, GetParam().periodTicks);
  EXPECT_LE(clock.NowUs(), 1000 * kTick);
  EXPECT_TRUE(sim.WaitForRequests(GetParam().requests));
  EXPECT_EQ(sim.Requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Values, KeepalivePeriodOnTheWire,
                         ::testing::Values(WireCase{nullptr, 500, 3},
                                           WireCase{"KeepalivePeriod=100", 5, 201},
                                           WireCase{"KeepalivePeriod=200", 10, 101},
                                           WireCase{"KeepalivePeriod= 200 ", 10, 101},
                                           WireCase{"KeepalivePeriod=10000", 500, 3},
                                           WireCase{"KeepalivePeriod=3600000", 180000, 1},
                                           WireCase{"KeepalivePeriod=99", 500, 3},
                                           WireCase{"KeepalivePeriod=0", 500, 3},
                                           WireCase{"KeepalivePeriod=-5", 500, 3},
                                           WireCase{"KeepalivePeriod=abc", 500, 3},
                                           WireCase{"KeepalivePeriod=3600001", 500, 3}));

}  // namespace
