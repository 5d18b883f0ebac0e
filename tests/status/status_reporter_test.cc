#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host_callbacks.h"
#include "common/log.h"
#include "common/module_file.h"
#include "device/device.h"
#include "status/Gpiovoxmirape08.h"
#include "tests/support/host_recorder.h"
#include "tools/iosim/iosim.h"

namespace {

// A Device that is never started: the tests set connected by hand (up at
// first, as a link is whose bytes arrive).
class StatusReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { device.connected = true; }
  void Feed(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) ASSERT_EQ(reporter.OnRxByte(b, device.links), 0);
  }
  std::vector<HostEvent> Sets(const std::string& name) {
    std::vector<HostEvent> sets;
    for (const HostEvent& e : host.Events())
      if (e.kind == HostEvent::kSet && e.name == name) sets.push_back(e);
    return sets;
  }

  HostRecorder host;
  Device device;
  StatusReporter reporter{device};
};

std::string Line(const std::string& message) {
  return CLog::prefix + message + "\n";
}

struct FrameCase {
  const char* what;
  std::vector<uint8_t> frame;
  const char* mask;
  const char* rxLine;
};

const FrameCase kFrameCases[] = {
    {"inputs 1 and 8",
     {0xAA, 0x01, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA,
      0x01},
     "129",
     "RX buf: 01 00 00 00  00 00 00 01\n"},
    {"every odd byte nonzero",
     {0, 0x01, 0, 0x02, 0, 0x80, 0, 0xFF, 0, 0x10, 0, 0x7F, 0, 0x40, 0, 0x03},
     "255",
     "RX buf: 01 02 80 FF  10 7F 40 03\n"},
    {"all zero", std::vector<uint8_t>(16, 0x00), "0", "RX buf: 00 00 00 00  00 00 00 00\n"},
    {"sixteen 0xFF", std::vector<uint8_t>(16, 0xFF), "255", "RX buf: FF FF FF FF  FF FF FF FF\n"},
    {"alternating FF 00",
     {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},
     "0",
     "RX buf: 00 00 00 00  00 00 00 00\n"},
    {"input 2 alone, even bytes set",
     {0xFF, 0, 0xFF, 0x5A, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},
     "2",
     "RX buf: 00 5A 00 00  00 00 00 00\n"},
    // The mask's decimal digits: two, and three with a zero inside.
    {"inputs 2 and 4", {0, 0, 0, 0x0C, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0}, "10",
     "RX buf: 00 0C 00 B0  00 00 00 00\n"},
    {"inputs 3, 6 and 7", {0, 0, 0, 0, 0, 0xE1, 0, 0, 0, 0, 0, 0x9D, 0, 0x01, 0, 0}, "100",
     "RX buf: 00 00 E1 00  00 9D 01 00\n"},
};

TEST_F(StatusReporterTest, EachFrameLogsItsOddBytesThenPublishesTheMask) {
  CLog::Instance();  // sets the prefix
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.what);
    host.Clear();
    Feed(c.frame);
    std::vector<HostEvent> events = host.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, HostEvent::kLog);
    // The format's own line feed, then the one every line gets.
    EXPECT_EQ(events[0].text, Line(c.rxLine));
    EXPECT_EQ(events[1].kind, HostEvent::kSet);
    EXPECT_EQ(events[1].name, reporter.stateVarName);
    EXPECT_EQ(events[1].text, c.mask);
    EXPECT_EQ(reporter.rxCount.load(), 0);
  }
}

TEST_F(StatusReporterTest, SixteenthByteCompletesTheFrameAndAnswersTheKeepalive) {
  device.keepalivePending = 42;
  std::vector<uint8_t> frame(16, 0x01);
  for (int i = 0; i < 15; ++i) {
    Feed({frame[i]});
    EXPECT_EQ(reporter.rxCount.load(), i + 1);
  }
  EXPECT_TRUE(host.Events().empty());
  EXPECT_EQ(device.keepalivePending.load(), 42);
  Feed({frame[15]});
  EXPECT_EQ(device.keepalivePending.load(), -1);
  EXPECT_EQ(Sets(reporter.stateVarName).size(), 1u);

  // Two frames back to back: each publishes, even when unchanged.
  host.Clear();
  Feed(std::vector<uint8_t>(32, 0x01));
  std::vector<HostEvent> sets = Sets(reporter.stateVarName);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].text, "255");
  EXPECT_EQ(sets[1].text, "255");
}

TEST_F(StatusReporterTest, WithoutSetVariableTheFrameStillLogsAndAnswersTheKeepalive) {
  hostCallbacks.setVariable = nullptr;
  device.keepalivePending = 7;
  Feed(std::vector<uint8_t>(16, 0x01));
  EXPECT_EQ(device.keepalivePending.load(), -1);
  EXPECT_EQ(host.LogLines().size(), 1u);
  EXPECT_TRUE(Sets(reporter.stateVarName).empty());
  EXPECT_EQ(reporter.rxCount.load(), 0);
}

TEST_F(StatusReporterTest, FirstTickPublishesThenOnlyChanges) {
  struct Tick {
    bool connected;
    std::vector<HostEvent> expected;
  };
  const std::string conn = reporter.connVarName;
  const std::string state = reporter.stateVarName;
  const Tick ticks[] = {
      {false, {{HostEvent::kSet, conn, "0"}, {HostEvent::kClear, state, ""}}},
      {false, {}},
      {true, {{HostEvent::kSet, conn, "1"}}},
      {true, {}},
      {false, {{HostEvent::kSet, conn, "0"}, {HostEvent::kClear, state, ""}}},
      {true, {{HostEvent::kSet, conn, "1"}}},
  };
  int n = 0;
  for (const Tick& t : ticks) {
    SCOPED_TRACE("tick " + std::to_string(++n));
    host.Clear();
    device.connected = t.connected;
    reporter.OnPoll();
    std::vector<HostEvent> events = host.Events();
    ASSERT_EQ(events.size(), t.expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, t.expected[i].kind);
      EXPECT_EQ(events[i].name, t.expected[i].name);
      EXPECT_EQ(events[i].text, t.expected[i].text);
    }
  }
}

TEST_F(StatusReporterTest, FirstTickWhileUpPublishesOneAndClearsNothing) {
  device.connected = true;
  reporter.OnPoll();
  std::vector<HostEvent> events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, HostEvent::kSet);
  EXPECT_EQ(events[0].name, reporter.connVarName);
  EXPECT_EQ(events[0].text, "1");
}

bool gateOpenForTest = true;
bool TestGate(void*) {
  return gateOpenForTest;
}

// A Stop that gives up shuts the link threads off from the host, which may
// fall between the supervisor's look at the gate and its call: the drop it
// was telling is then unheard, and the run's end, on a thread the host
// hears, must still tell it.
TEST_F(StatusReporterTest, ADropTheGateHeldBackIsToldAtTheRunsEnd) {
  device.connected = true;
  reporter.OnPoll();
  device.connected = false;
  gateOpenForTest = false;
  HostGateSet(TestGate, nullptr);
  host.Clear();
  reporter.OnPoll();
  EXPECT_TRUE(host.Events().empty());
  EXPECT_TRUE(reporter.connReported || reporter.hostHoldsUp) << "the run's end looks again";
  gateOpenForTest = true;
  reporter.OnPoll();
  HostGateSet(nullptr, nullptr);
  const std::vector<HostEvent> sets = Sets(reporter.connVarName);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, "0");
}

// What the settings window shows: the values the host was last told.
TEST_F(StatusReporterTest, KeepsTheLinkAndMaskLastToldForTheSettingsWindow) {
  EXPECT_EQ(reporter.toldConn, -1);
  EXPECT_EQ(reporter.toldMask, -1);
  device.connected = true;
  reporter.OnPoll();
  EXPECT_EQ(reporter.toldConn, 1);
  const std::string frame = iosim::FrameFor(0x81);
  Feed(std::vector<uint8_t>(frame.begin(), frame.end()));
  EXPECT_EQ(reporter.toldMask, 0x81);
  device.connected = false;
  reporter.OnPoll();
  EXPECT_EQ(reporter.toldConn, 0);
  EXPECT_EQ(reporter.toldMask, -1) << "cleared with the state variable";
  reporter.Restart();
  EXPECT_EQ(reporter.toldConn, -1);
}

TEST_F(StatusReporterTest, PublishedDropDiscardsThePartialFrame) {
  device.connected = true;
  reporter.OnPoll();
  Feed(std::vector<uint8_t>(5, 0x01));  // the start of a frame, then the link drops
  device.connected = false;
  reporter.OnPoll();
  EXPECT_EQ(reporter.rxCount.load(), 0);
  device.connected = true;
  reporter.OnPoll();
  host.Clear();
  // The next 16 bytes are a whole frame on their own: input 3 only.
  Feed({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<HostEvent> sets = Sets(reporter.stateVarName);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, "4");
}

// A drop and a reconnect between two ticks: the host is not told, but the
// old link's partial frame must not shift the new link's frames.
TEST_F(StatusReporterTest, UnpublishedDropStartsAFreshFrameOnTheNewLink) {
  device.connected = true;
  ++device.links;
  reporter.OnPoll();
  Feed(std::vector<uint8_t>(5, 0x01));
  device.connected = false;  // down and up again between two ticks
  ++device.links;
  device.connected = true;
  reporter.OnPoll();
  EXPECT_EQ(Sets(reporter.connVarName).size(), 1u) << "the unseen drop is not published";
  Feed({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  Feed({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<HostEvent> sets = Sets(reporter.stateVarName);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].text, "132");
  EXPECT_EQ(sets[1].text, "1");
}

// A new run of the link (Connect after Disconnect) starts like the first:
// its first tick publishes, and a frame cut off by the stop is dropped.
TEST_F(StatusReporterTest, RestartPublishesAtTheNextFirstTickAndDropsThePartialFrame) {
  device.connected = true;
  reporter.OnPoll();
  Feed(std::vector<uint8_t>(7, 0x01));  // the stop comes in the middle of a frame
  reporter.Restart();
  host.Clear();
  reporter.OnPoll();
  std::vector<HostEvent> conn = Sets(reporter.connVarName);
  ASSERT_EQ(conn.size(), 1u);
  EXPECT_EQ(conn[0].text, "1");
  Feed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  std::vector<HostEvent> sets = Sets(reporter.stateVarName);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, "128");
}

struct NameCase {
  const char* path;
  const char* base;
};

const NameCase kNameCases[] = {
    {"C:\\Program Files\\Host\\GpioVoxmira.dll", "gpiovoxmira"},
    {"Z:\\tmp\\Other.DLL", "other"},
    {"C:\\x.y\\MiXeD.Name.DLL", "mixed.name"},
    {"C:\\x\\ABC-01_Z", "abc-01_z"},
    {"no-backslash.dll", ""},
    {"C:\\x\\\xC4Z.dll", "\xC4z"},  // bytes beyond ASCII pass unchanged in the C locale
};

TEST(StatusReporterNames, LowerCaseBaseNameWithCapitalisedSuffixes) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VariableBaseName(c.path), c.base);
  }
  Device device;
  StatusReporter reporter(device);
  EXPECT_EQ(reporter.stateVarName, VariableBaseName(GetDllPath()) + "State");
  EXPECT_EQ(reporter.connVarName, VariableBaseName(GetDllPath()) + "Conn");
}

TEST(StatusRequest, IsElevenBytesEndingInTheSumOfTheOthers) {
  ASSERT_EQ(statusRequest.size(), 11u);
  const uint8_t expected[11] = {0x0F, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0x73};
  unsigned sum = 0;
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(statusRequest[i]), expected[i]) << i;
    if (i < 10) sum += static_cast<uint8_t>(statusRequest[i]);
  }
  EXPECT_EQ(sum & 0xFF, 0x73u);
}

}  // namespace

namespace {

// The frame follows the link number each byte is handed with, not the
// Device's current link: bytes of an old link read late never shift the new
// link's frame.
TEST_F(StatusReporterTest, TheFrameFollowsTheLinkNumberOfEachByte) {
  device.connected = true;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reporter.OnRxByte(0x01, 7), 0);
  for (char b : std::string("\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16)) {
    ASSERT_EQ(reporter.OnRxByte(static_cast<uint8_t>(b), 8), 0);
  }
  std::vector<HostEvent> sets = Sets(reporter.stateVarName);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].text, "129");
}

// The host took its time over a frame's "RX buf" line, and the link dropped
// meanwhile (its "0" told): the frame's mask is not published after it.
TEST_F(StatusReporterTest, AFrameWhoseLinkEndedWhileItsLineWasToldIsNotPublished) {
  host.afterEvent = [&](const HostEvent& e) {
    if (e.kind == HostEvent::kLog) device.connected = false;
  };
  Feed(std::vector<uint8_t>(16, 0x01));
  EXPECT_EQ(host.CountLogLines(Line("RX buf: 01 01 01 01  01 01 01 01\n")), 1);
  EXPECT_TRUE(Sets(reporter.stateVarName).empty());
  EXPECT_EQ(reporter.rxCount.load(), 0) << "the next frame starts afresh";
}

struct QuietStep {
  int link;
  uint8_t mask;
  bool loud;  // the frame answers a loud request
  bool told;  // published, with its "RX buf" line
};

// At a period under 500 ticks a frame is told when its mask changed, when it
// is its link's first, or when it answers a loud request; at the default
// period every frame is.
TEST_F(StatusReporterTest, ShortPeriodTellsChangesFirstFramesAndLoudAnswersOnly) {
  const QuietStep steps[] = {
      {1, 0x05, false, true},  {1, 0x05, false, false}, {1, 0x05, true, true},
      {1, 0x05, false, false}, {1, 0x07, false, true},  {1, 0x05, false, true},
      {2, 0x05, false, true},  {2, 0x05, false, false},
  };
  for (int32_t period : {100, 10000}) {
    SCOPED_TRACE(period);
    Device quietDevice;
    quietDevice.connected = true;
    quietDevice.keepalivePeriodMs = period;
    StatusReporter quiet(quietDevice);
    for (const QuietStep& step : steps) {
      host.Clear();
      quietDevice.loudReplyDue = step.loud;
      for (char b : iosim::FrameFor(step.mask)) {
        ASSERT_EQ(quiet.OnRxByte(static_cast<uint8_t>(b), static_cast<uint32_t>(step.link)), 0);
      }
      const bool told = step.told || period == 10000;
      EXPECT_EQ(Sets(quiet.stateVarName).size(), told ? 1u : 0u) << int(step.mask);
      EXPECT_EQ(host.LogLines().size(), told ? 1u : 0u);
      EXPECT_FALSE(quietDevice.loudReplyDue) << "taken with the frame";
    }
  }
}

}  // namespace
