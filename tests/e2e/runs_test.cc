// Each Connect is a run of its own, seen by a host that calls the built
// library (GpioVoxmira.dll under Wine, GpioVoxmira.so natively) from several
// threads and takes its time over chosen lines: nothing of a run outlives
// its Disconnect, and every run is heard from its first "1" to its last "0".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/library.h"
#include "plugin/exports.h"
#include "tests/e2e/recorded_host.h"
#include "tests/support/netns_guard.h"
#include "tools/iosim/iosim.h"

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// The host: records every call as a line ("LOG <name> text", "SET Conn=1",
// "CLEAR State"), and holds the thread that delivers the first line holding
// a chosen text until the test lets it go.
class Host {
 public:
  void Add(std::string line) {
    std::unique_lock<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
    if (!holdOn_.empty() && line.find(holdOn_) != std::string::npos) {
      holdOn_.clear();
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
  }
  void HoldAt(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOn_ = text;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Lines that end with tail, from index from on.
  int Count(const std::string& tail, size_t from = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(tail, from);
  }
  bool WaitFor(const std::string& tail, int n = 1, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return CountLocked(tail, from) >= n; });
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  // The values set on Conn, oldest first.
  std::vector<std::string> Conn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> values;
    for (const std::string& l : lines_) {
      if (l.rfind("SET Conn=", 0) == 0) values.push_back(l.substr(9));
    }
    return values;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& l : lines_) all += l + "|";
    return all;
  }

 private:
  int CountLocked(const std::string& tail, size_t from) const {
    return static_cast<int>(
        std::count_if(lines_.begin() + static_cast<long>(std::min(from, lines_.size())),
                      lines_.end(), [&](const std::string& l) {
                        return l.size() >= tail.size() &&
                               l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
                      }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string holdOn_;
  bool held_ = false;
};



// A copy of the built library in a folder of its own, beside a .cfg that
// points at the test's module, loaded and given the host's callbacks. Left
// loaded: the log channel's singleton lives as long as the process.
class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
    sim.SetInputs(3);
    ASSERT_TRUE(sim.Start(0));
    std::random_device random;
    folder = fs::temp_directory_path() / ("gpio-runs-" + std::to_string(random()));
    fs::create_directories(folder);
    const fs::path built(GPIO_PLUGIN_FILE);
    const fs::path copy = folder / built.filename();
    fs::copy_file(built, copy);
    std::ofstream(folder / (built.stem().string() + ".cfg"), std::ios::binary)
        << "[Device]\r\nAddress=127.0.0.1\r\nPort=" << sim.Port() << "\r\n";
    os::LibraryHandle library = os::LibraryOpen(copy.string().c_str());
    ASSERT_NE(library, nullptr) << copy << ": error " << os::LibraryLastError();
    recorded_host::Attach(library, &host);
    connect = recorded_host::Export<decltype(&Connect)>(library, "Connect");
    disconnect = recorded_host::Export<decltype(&Disconnect)>(library, "Disconnect");
    ASSERT_TRUE(connect && disconnect);
  }
  void TearDown() override {
    host.Release();
    if (disconnect != nullptr) disconnect();
    sim.Stop();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // The plugin's line: "LOG <GpioVoxmira.dll> " + message, or its tail.
  static std::string Line(const std::string& message) { return "> " + message; }

  Host host;
  iosim::Simulator sim;
  fs::path folder;
  decltype(&Connect) connect = nullptr;
  decltype(&Disconnect) disconnect = nullptr;
  const std::string stillInside_ =
      Line("Device: a link thread is still inside a host callback; it ends on its own");
};

// The host takes its time over "Connected to device" and a Disconnect comes
// meanwhile: the link that the connect made dies with the Disconnect (the
// plugin keeps no socket number that may be another's by then), and the
// next Connect links anew.
TEST_F(RunsTest, ADisconnectWhileTheConnectIsToldLeavesNoLinkBehind) {
  host.HoldAt(Line("Connected to device"));
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  auto stopped = std::async(std::launch::async, [&] { return disconnect(); });
  ASSERT_TRUE(host.WaitFor(Line("Device: Waiting for ka thread termination"))) << host.All();
  host.Release();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(host.Count(stillInside_), 0) << host.All();
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); })) << "the link outlived Disconnect";
  EXPECT_EQ(host.Count("SET Conn=1"), 0) << host.All();
  const size_t mark = host.Size();
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3", 1, mark)) << host.All();
  EXPECT_EQ(host.Count(Line("Device: Connect: already connected")), 0) << host.All();
  EXPECT_EQ(host.Conn().back(), "1");
  EXPECT_EQ(sim.Connections(), 2);
}

// A Connect on a second host thread while a Disconnect waits for the link's
// threads (the exit line told slowly): the Disconnect ends its own run at
// once, and the new run is heard from its "1" to its Disconnect's "0".
TEST_F(RunsTest, AConnectDuringADisconnectIsARunTheHostHearsWhole) {
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3")) << host.All();
  host.HoldAt(Line("ConnKeepaliveProc Exit"));
  auto stopped = std::async(std::launch::async, [&] { return disconnect(); });
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  EXPECT_EQ(connect(), 0);  // the second host thread
  host.Release();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(host.Count(stillInside_), 0) << host.All();
  ASSERT_TRUE(host.WaitFor("SET State=3", 2)) << "the new run is not heard: " << host.All();
  EXPECT_EQ(host.Conn(), (std::vector<std::string>{"1", "0", "1"})) << host.All();
  EXPECT_EQ(sim.Connections(), 2);
  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(host.Count(Line("Device: ka thread terminated")), 2) << host.All();
  EXPECT_EQ(host.Conn().back(), "0") << "the last Disconnect is not heard: " << host.All();
  EXPECT_EQ(host.Count(stillInside_), 0) << host.All();
}

// A Disconnect gave up on a callback that took 3 s; once that thread has
// ended, the next Disconnect is a whole one: its lines, and the host told
// that the link is down.
TEST_F(RunsTest, TheDisconnectAfterOneThatGaveUpTellsTheLinkIsDown) {
  host.HoldAt("> RX buf: ");  // the receive thread, on the first answer
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  ASSERT_TRUE(host.WaitFor("SET Conn=1")) << host.All();
  EXPECT_EQ(disconnect(), 0);
  ASSERT_EQ(host.Count(stillInside_), 1) << host.All();
  std::this_thread::sleep_for(milliseconds(1000));
  host.Release();
  // The released thread ends on its own, and tells nothing.
  std::this_thread::sleep_for(milliseconds(500));
  const size_t mark = host.Size();
  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(host.Count(Line("Device: ka thread terminated"), mark), 1) << host.All();
  EXPECT_EQ(host.Conn().back(), "0") << "the host still believes the link is up: " << host.All();
  EXPECT_EQ(host.Count("CLEAR State", mark), 1) << host.All();
}

// The same, with the next Disconnect on its way while the callback still
// holds: it waits for the run's end, and tells the host the link is down.
TEST_F(RunsTest, ADisconnectWaitingForARunThatAnEarlierOneGaveUpOnTellsTheLinkIsDown) {
  host.HoldAt("> RX buf: ");
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  ASSERT_TRUE(host.WaitFor("SET Conn=1")) << host.All();
  EXPECT_EQ(disconnect(), 0);
  ASSERT_EQ(host.Count(stillInside_), 1) << host.All();
  const size_t mark = host.Size();
  auto second = std::async(std::launch::async, [&] { return disconnect(); });
  ASSERT_TRUE(host.WaitFor(Line("Device: Waiting for worker thread termination"), 1, mark))
      << host.All();
  host.Release();
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(host.Count(stillInside_), 1) << host.All();
  EXPECT_EQ(host.Count(Line("Device: ka thread terminated"), mark), 1) << host.All();
  EXPECT_EQ(host.Conn().back(), "0") << "the host still believes the link is up: " << host.All();
}

// After a Disconnect that gave up, the next run never tells its state (its
// first connect gets no answer until the next Disconnect): that whole
// Disconnect still tells the host the link is down.
TEST_F(RunsTest, TheEndOfARunThatNeverToldItsStateStillTellsTheLinkIsDown) {
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3")) << host.All();
  host.HoldAt(Line("WorkerProc Exit"));
  EXPECT_EQ(disconnect(), 0);
  ASSERT_EQ(host.Count(stillInside_), 1) << host.All();
  sim.SetBacklogFull(true);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.BacklogFull(); }));
  EXPECT_EQ(connect(), 0);
  const size_t mark = host.Size();
  host.Release();
  ASSERT_TRUE(host.WaitFor(Line("Device: Connect to 127.0.0.1:" + std::to_string(sim.Port())), 1,
                           mark))
      << host.All();
  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(host.Conn().back(), "0") << "the host still believes the link is up: " << host.All();
}

// A Disconnect whose first line the host takes its time over, while a
// second host thread's Disconnect ends the run and its Connect starts the
// next: the slow Disconnect ends its own run only, and the new one goes on.
TEST_F(RunsTest, ASlowDisconnectLeavesTheRunStartedAfterItAlone) {
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3")) << host.All();
  host.HoldAt(Line("Device: Closing connection"));
  auto slow = std::async(std::launch::async, [&] { return disconnect(); });
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  EXPECT_EQ(disconnect(), 0);  // the second host thread
  EXPECT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET Conn=1", 2)) << host.All();
  host.Release();
  EXPECT_EQ(slow.get(), 0);
  const size_t mark = host.Size();
  sim.SetInputs(6);
  sim.Flood(1);  // a round trip through the new run's link
  EXPECT_TRUE(host.WaitFor("SET State=6", 1, mark)) << "the new run was stopped: " << host.All();
  EXPECT_EQ(host.Conn().back(), "1") << host.All();
  EXPECT_EQ(host.Count(Line("ConnKeepaliveProc Exit")), 1) << host.All();
}

// The first Connect of a host comes while a Disconnect before it (with no
// link to end) is still telling its lines: the run that begins once that
// Disconnect is over is the plugin's whole run, heard with its State.
TEST_F(RunsTest, TheFirstConnectDuringADisconnectWithoutALinkIsHeard) {
  host.HoldAt(Line("Device: Waiting for worker thread termination"));
  auto stopped = std::async(std::launch::async, [&] { return disconnect(); });
  ASSERT_TRUE(host.WaitHeld()) << host.All();
  EXPECT_EQ(connect(), 0);  // the second host thread
  host.Release();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_TRUE(host.WaitFor("SET State=3")) << "the run is not heard: " << host.All();
  EXPECT_EQ(host.Conn().back(), "1") << host.All();
}

// A host that calls Connect from a thread that ends at once: the run still
// follows the settings file (Windows ends a thread's pending I/O with the
// thread, a watch of a folder among it).
TEST_F(RunsTest, ARunStartedFromAThreadThatEndsStillFollowsTheSettingsFile) {
  iosim::Simulator other;
  other.SetInputs(5);
  ASSERT_TRUE(other.Start(0));
  std::thread([&] { EXPECT_EQ(connect(), 0); }).join();
  ASSERT_TRUE(host.WaitFor("SET State=3")) << host.All();
  const fs::path cfg = folder / (fs::path(GPIO_PLUGIN_FILE).stem().string() + ".cfg");
  std::ofstream(cfg, std::ios::binary | std::ios::trunc)
      << "[Device]\r\nAddress=127.0.0.1\r\nPort=" << other.Port() << "\r\n";
  EXPECT_TRUE(host.WaitFor("SET State=5")) << "the edit was not followed: " << host.All();
  EXPECT_EQ(disconnect(), 0);
  other.Stop();
}

// Two host threads call Disconnect at once on a running link: both wait for
// the same end, the host hears it once, and no state is touched by both
// (the thread sanitizer's build runs this too).
TEST_F(RunsTest, TwoDisconnectsAtOnceEndTheRunOnce) {
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3")) << host.All();
  auto first = std::async(std::launch::async, [&] { return disconnect(); });
  auto second = std::async(std::launch::async, [&] { return disconnect(); });
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(host.Count(stillInside_), 0) << host.All();
  EXPECT_EQ(host.Conn(), (std::vector<std::string>{"1", "0"})) << host.All();
  EXPECT_EQ(host.Count(Line("ConnKeepaliveProc Exit")), 1) << host.All();
  // And the plugin starts again as after one Disconnect.
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(host.WaitFor("SET State=3", 2)) << host.All();
}

}  // namespace
