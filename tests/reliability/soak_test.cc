// The soak: the whole native plugin in the console host against a module
// that is switched off and on every few seconds at a random point of a frame,
// with inputs that change all the time. Afterwards the host must have seen
// exactly the frames that the module completed on a connection that the
// plugin read to its end (the cut frame of each restart goes with the drop),
// the last mask must be the module's last state, and no thread, descriptor
// or byte of memory may be left behind (LeakSanitizer in the native-asan
// suite ends the host with exit code 66 on a leak).
//
// GPIO_SOAK_SECONDS (default 120) sets the length, GPIO_SOAK_SEED the
// random sequence (printed, so that a failing run can be repeated).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/reliability/link_run.h"
#include "tests/reliability/proc_stats.h"
#include "tests/support/netns_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

long EnvOr(const char* name, long fallback) {
  const char* text = getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : fallback;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// The masks that the plugin must publish, from the simulator's own log: on
// each connection, the complete frames of the bytes it sent, counted from
// the connection's first byte.
std::vector<int> ExpectedMasks(const std::string& simLog) {
  std::vector<int> masks;
  std::string stream;
  auto flush = [&] {
    for (int mask : MasksOf(stream)) masks.push_back(mask);
    stream.clear();
  };
  const std::string connection = "  sim: accepted connection #", tx = "  sim: TX ";
  size_t start = 0;
  while (start < simLog.size()) {
    size_t end = simLog.find('\n', start);
    std::string line = simLog.substr(start, end - start);
    start = end == std::string::npos ? simLog.size() : end + 1;
    if (line.compare(0, connection.size(), connection) == 0) {
      flush();
    } else if (line.compare(0, tx.size(), tx) == 0 && line.find("bytes:") == std::string::npos) {
      stream += Unhex(line.substr(tx.size()));  // "00 01 ...": what one send wrote
    }
  }
  flush();
  return masks;
}

TEST(Soak, ModuleRestartedAtRandomPointsOfAFrame) {
  RequirePrivateNetwork();
  const long seconds = EnvOr("GPIO_SOAK_SECONDS", 120);
  const unsigned seed = static_cast<unsigned>(EnvOr("GPIO_SOAK_SEED", std::random_device()()));
  std::printf("[ soak     ] %ld s, GPIO_SOAK_SEED=%u\n", seconds, seed);
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<>(low, high)(random);
  };
  uint8_t mask = static_cast<uint8_t>(uniform(0, 255));
  auto nextMask = [&] {
    uint8_t next;
    do next = static_cast<uint8_t>(uniform(0, 255));
    while (next == mask);
    return next;
  };

  SetSanitizerOptionsForChildren();
  LinkRun run(HostKind::kNative);
  iosim::Simulator& sim = run.sim();
  sim.SetInputs(mask);
  ASSERT_NE(sim.Port(), 0);
  ASSERT_TRUE(run.StartHost()) << run.host().Output();
  ASSERT_TRUE(run.WaitForMasks(1)) << run.host().Output();
  const pid_t pid = run.HostPid();
  ASSERT_GT(pid, 0);
  // With the link up, as at the end.
  const int threads = ThreadCount(pid), fds = OpenFdCount(pid);
  const long rssStart = ResidentKb(pid);

  int restarts = 0, cuts = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto restartAt = Clock::now() + std::chrono::milliseconds(uniform(2000, 6000));
  while (Clock::now() < end) {
    // Only on a connection that the plugin has sent its preamble on: that one
    // it reads until the module closes it.
    if (sim.HasConnection() && sim.Received().size() >= iosim::kRequest.size()) {
      mask = nextMask();
      sim.SetInputs(mask);
      sim.Flood(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(2, 20)));
    if (Clock::now() < restartAt) continue;
    // Switched off in the middle of the next frame, then on again.
    ++restarts;
    if (sim.HasConnection()) {
      sim.SendRaw(iosim::FrameFor(nextMask()).substr(0, uniform(1, iosim::kFrameSize - 1)));
      ++cuts;
    }
    sim.StopListening();
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(200, 2000)));
    sim.RestartListening();
    restartAt = Clock::now() + std::chrono::milliseconds(uniform(2000, 6000));
  }

  // The link once more, and a last frame of a last state.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.HasConnection() && sim.Received().size() >= 11; },
                          std::chrono::seconds(60)))
      << run.host().Output();
  mask = nextMask();
  sim.SetInputs(mask);
  sim.Flood(1);
  ASSERT_TRUE(run.WaitForLastMask(mask)) << run.host().Output();
  sim.SetSilent(true);  // so that no answer to a keepalive is on its way now
  EXPECT_TRUE(run.WaitForAllFrames()) << "every frame completed is published";
  std::vector<int> masks = run.Masks();
  std::vector<int> expected = ExpectedMasks(run.SimLog());
  EXPECT_EQ(static_cast<int>(expected.size()), sim.FramesSent()) << "the simulator's log is whole";
  EXPECT_EQ(masks.size(), expected.size()) << "masks published = frames completed";
  EXPECT_TRUE(masks == expected) << "every mask published is the module's frame, in order";
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks.back(), mask) << "the last mask is the module's last state";
  EXPECT_EQ(ThreadCount(pid), threads) << "threads of the host";
  EXPECT_EQ(OpenFdCount(pid), fds) << "open descriptors of the host";
  const long rssEnd = ResidentKb(pid);
  // (AddressSanitizer keeps freed blocks in quarantine: flat only without it.)
  if (!GPIO_SANITIZED) {
    EXPECT_LT(rssEnd - rssStart, 1024) << "VmRSS of the host grew, in kB";
  }
  EXPECT_EQ(run.CountLog("Device: no reply for keepalive msg"), 0);
  EXPECT_EQ(run.CountLog("Device: socket send error"), 0);

  int exitCode = -1;
  long disconnectMs = run.Disconnect(&exitCode);
  EXPECT_GE(disconnectMs, 0);
  EXPECT_EQ(exitCode, 0) << "the host's exit code (66: a sanitizer report, a leak included)";
  std::vector<std::string> conn = run.ConnValues();
  int drops = static_cast<int>(std::count(conn.begin(), conn.end(), "0"));
  std::printf(
      "[ figure   ] soak: %ld s, %d restarts (%d mid-frame), %d connections, %d drops "
      "published, %d frames completed = %zu masks published; VmRSS %ld -> %ld kB; Disconnect "
      "%ld ms\n",
      seconds, restarts, cuts, sim.Connections(), drops, sim.FramesSent(), masks.size(), rssStart,
      rssEnd, disconnectMs);
  if (HasFailure()) std::printf("%s%s", run.host().Output().c_str(), run.SimLog().c_str());
}

}  // namespace
