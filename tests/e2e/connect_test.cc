// Connect and Disconnect of the built library (GpioVoxmira.dll under Wine,
// GpioVoxmira.so natively), loaded from a copy whose .cfg points at the
// module simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/library.h"
#include "plugin/exports.h"
#include "tests/e2e/recorded_host.h"
#include "tests/support/netns_guard.h"
#include "tests/support/process_counts.h"
#include "tools/iosim/iosim.h"

namespace fs = std::filesystem;

namespace {

// What the library sent to its host, from any of its threads.
class Calls {
 public:
  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  int Count(const std::string& tail) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(tail);
  }
  // Waits until a line ending in tail has come n times; a guard against a hang.
  bool WaitFor(const std::string& tail, int n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return CountLocked(tail) >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& l : lines_) all += l + "|";
    return all;
  }

 private:
  int CountLocked(const std::string& tail) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};


class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("gpio-connect-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path path_;
};


TEST(ConnectDisconnect, SecondConnectKeepsTheRunningLinkAndRestartWorks) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator sim;
  sim.SetInputs(9);
  ASSERT_TRUE(sim.Start(0));
  Folder folder;
  const fs::path built(GPIO_PLUGIN_FILE);
  const fs::path copy = folder.path_ / built.filename();
  fs::copy_file(built, copy);
  {
    std::ofstream cfg(folder.path_ / (built.stem().string() + ".cfg"), std::ios::binary);
    cfg << "[Device]\r\nAddress=127.0.0.1\r\nPort=" << sim.Port() << "\r\n";
  }

  os::LibraryHandle library = os::LibraryOpen(copy.string().c_str());
  ASSERT_NE(library, nullptr) << copy << ": error " << os::LibraryLastError();
  auto connect = recorded_host::Export<decltype(&Connect)>(library, "Connect");
  auto disconnect = recorded_host::Export<decltype(&Disconnect)>(library, "Disconnect");
  ASSERT_TRUE(connect && disconnect);

  Calls calls;
  recorded_host::Attach(library, &calls);

  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(calls.WaitFor("SET State=9")) << calls.All();
  ASSERT_TRUE(calls.WaitFor("SET Conn=1")) << calls.All();

  // Again without Disconnect: no second pair of threads, no second link.
  EXPECT_EQ(connect(), 0);
  EXPECT_EQ(calls.Count("> Setting loaded"), 2);
  EXPECT_EQ(calls.Count("> Connect: link already running, settings apply after Disconnect"), 1);
  sim.Flood(1);  // a round trip through the running link
  ASSERT_TRUE(calls.WaitFor("SET State=9", 2)) << calls.All();
  EXPECT_EQ(calls.Count("> ConnKeepaliveProc Start"), 1) << calls.All();
  EXPECT_EQ(sim.Connections(), 1);

  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(calls.Count("> WorkerProc Exit"), 1) << calls.All();
  EXPECT_EQ(calls.Count("> ConnKeepaliveProc Exit"), 1) << calls.All();
  EXPECT_EQ(calls.Count("> Device: ka thread terminated"), 1) << calls.All();

  // A new run after Disconnect starts afresh: the link state is published at
  // its first tick and the module's answer becomes the mask.
  sim.SetInputs(6);
  ASSERT_EQ(connect(), 0);
  ASSERT_TRUE(calls.WaitFor("SET State=6")) << calls.All();
  ASSERT_TRUE(calls.WaitFor("SET Conn=1", 2)) << calls.All();
  EXPECT_EQ(calls.Count("> ConnKeepaliveProc Start"), 2);
  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(calls.Count("> ConnKeepaliveProc Exit"), 2) << calls.All();
  os::LibraryClose(library);
  sim.Stop();
}

// A copy of the built library under a name of its own, beside a .cfg of its
// own, loaded and given callbacks that record into calls.
struct PluginCopy {
  PluginCopy(const fs::path& folder, const std::string& stem, const std::string& device) {
    const fs::path built(GPIO_PLUGIN_FILE);
    const fs::path copy = folder / (stem + built.extension().string());
    fs::copy_file(built, copy);
    std::ofstream(folder / (stem + ".cfg"), std::ios::binary) << "[Device]\r\n" << device;
    library = os::LibraryOpen(copy.string().c_str());
    if (library == nullptr) return;
    recorded_host::Attach(library, &calls);
    connect = recorded_host::Export<decltype(&Connect)>(library, "Connect");
    disconnect = recorded_host::Export<decltype(&Disconnect)>(library, "Disconnect");
  }
  // Left loaded: the log channel's singleton lives as long as the process,
  // and a leak checker would call it lost after an unload.
  static std::string ModuleAt(const iosim::Simulator& sim) {
    return "Address=127.0.0.1\r\nPort=" + std::to_string(sim.Port()) + "\r\n";
  }

  Calls calls;
  os::LibraryHandle library = nullptr;
  decltype(&Connect) connect = nullptr;
  decltype(&Disconnect) disconnect = nullptr;
};

// Months of a host that connects and disconnects: every cycle's threads,
// sockets, events and memory are given back.
TEST(ConnectDisconnect, CyclesLeaveThreadsHandlesAndMemoryFlat) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator sim;
  sim.SetInputs(5);
  ASSERT_TRUE(sim.Start(0));
  Folder folder;
  PluginCopy plugin(folder.path_, "Cycled", PluginCopy::ModuleAt(sim));
  ASSERT_NE(plugin.connect, nullptr);
  auto cycle = [&](int n) {
    plugin.calls.Clear();  // the test's own record must not grow
    ASSERT_EQ(plugin.connect(), 0);
    ASSERT_TRUE(plugin.calls.WaitFor("SET State=5")) << n;
    ASSERT_EQ(plugin.disconnect(), 0);
    ASSERT_EQ(plugin.calls.Count("> Device: ka thread terminated"), 1) << n;
  };
  const int kWarmUp = 10, kCycles = GPIO_CONNECT_CYCLES;
  for (int n = 1; n <= kWarmUp; ++n) ASSERT_NO_FATAL_FAILURE(cycle(n));
  ProcessCounts before = CurrentProcessCounts();
  for (int n = kWarmUp + 1; n <= kCycles; ++n) ASSERT_NO_FATAL_FAILURE(cycle(n));
  // The lookup threads of the last cycles may still be on their way out on a
  // busy machine: the counts are taken once they have settled (a guard of
  // 30 s, then as they are).
  ProcessCounts after = CurrentProcessCounts();
  for (int i = 0; i < 300 && (after.threads > before.threads || after.handles > before.handles + 2);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = CurrentProcessCounts();
  }
  printf("[ figure ] %d cycles: threads %ld -> %ld, handles %ld -> %ld, private %ld -> %ld KiB\n",
         kCycles - kWarmUp, before.threads, after.threads, before.handles, after.handles,
         before.privateKiB, after.privateKiB);
  ASSERT_GT(before.threads, 0);
  ASSERT_GT(before.handles, 0);
  ASSERT_GT(before.privateKiB, 0);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.handles, before.handles + 2);
  if (!GPIO_SANITIZED) {
    EXPECT_LT(after.privateKiB - before.privateKiB, GPIO_CONNECT_GROWTH_KIB);
  }
  EXPECT_EQ(sim.Connections(), kCycles);
}

// Four renamed copies in one host, one module each: a silent module, and one
// whose name cannot be found, leave the others alone.
TEST(ConnectDisconnect, FourCopiesInOneHostKeepToThemselves) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator hall, door, silent;
  hall.SetInputs(1);
  door.SetInputs(4);
  silent.SetSilent(true);
  ASSERT_TRUE(hall.Start(0) && door.Start(0) && silent.Start(0));
  Folder folder;
  PluginCopy a(folder.path_, "Hall", PluginCopy::ModuleAt(hall));
  PluginCopy b(folder.path_, "Door", PluginCopy::ModuleAt(door));
  PluginCopy c(folder.path_, "Quiet", PluginCopy::ModuleAt(silent));
  PluginCopy d(folder.path_, "Lost", "Address=no-such-module.invalid\r\nPort=9761\r\n");
  for (PluginCopy* p : {&a, &b, &c, &d}) {
    ASSERT_NE(p->connect, nullptr);
    ASSERT_EQ(p->connect(), 0);
  }
  ASSERT_TRUE(a.calls.WaitFor("SET State=1")) << a.calls.All();
  ASSERT_TRUE(b.calls.WaitFor("SET State=4")) << b.calls.All();
  ASSERT_TRUE(c.calls.WaitFor("SET Conn=1")) << c.calls.All();
  ASSERT_TRUE(d.calls.WaitFor("SET Conn=0")) << d.calls.All();
  // Each copy's own module, and its lines under its own name.
  hall.SetInputs(3);
  hall.Flood(1);
  ASSERT_TRUE(a.calls.WaitFor("SET State=3")) << a.calls.All();
  EXPECT_EQ(b.calls.Count("SET State=3"), 0);
  EXPECT_EQ(d.calls.Count("> Connected to device"), 0);
  // The silent and the lost ones go; the others stay connected.
  EXPECT_EQ(c.disconnect(), 0);
  EXPECT_EQ(d.disconnect(), 0);
  door.SetInputs(8);
  door.Flood(1);
  ASSERT_TRUE(b.calls.WaitFor("SET State=8")) << b.calls.All();
  EXPECT_EQ(a.calls.Count("SET Conn=0"), 0) << a.calls.All();
  EXPECT_EQ(b.calls.Count("SET Conn=0"), 0) << b.calls.All();
  EXPECT_EQ(hall.Connections(), 1);
  EXPECT_EQ(door.Connections(), 1);
  EXPECT_EQ(a.disconnect(), 0);
  EXPECT_EQ(b.disconnect(), 0);
  for (PluginCopy* p : {&a, &b, &c, &d}) {
    EXPECT_EQ(p->calls.Count("> Device: ka thread terminated"), 1) << p->calls.All();
  }
}

}  // namespace
