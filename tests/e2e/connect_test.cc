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
#include <vector>

#include "os/library.h"
#include "plugin/exports.h"
#include "tests/support/netns_guard.h"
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

Calls* FromContext(HostContext context) {
  return reinterpret_cast<Calls*>(context);
}

int32_t PLUGIN_CALL OnLog(HostContext context, const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  FromContext(context)->Add("LOG " + line);
  return 0;
}

// The variable's suffix only: the base name differs between the builds.
std::string Suffix(const std::string& name) {
  for (const char* suffix : {"State", "Conn"}) {
    size_t n = std::char_traits<char>::length(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) return suffix;
  }
  return name;
}

int32_t PLUGIN_CALL OnSet(HostContext context, const char* name, const char* value) {
  FromContext(context)->Add("SET " + Suffix(name) + "=" + value);
  return 0;
}

int32_t PLUGIN_CALL OnClear(HostContext context, const char* name) {
  FromContext(context)->Add("CLEAR " + Suffix(name));
  return 0;
}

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

template <typename F>
F Export(os::LibraryHandle library, const char* name) {
  return reinterpret_cast<F>(os::LibrarySymbol(library, name));
}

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
  auto setCallbacks = Export<decltype(&SetCallbacks)>(library, "SetCallbacks");
  auto setSet = Export<decltype(&SetSetVariableCallback)>(library, "SetSetVariableCallback");
  auto setClear = Export<decltype(&SetClearVariableCallback)>(library, "SetClearVariableCallback");
  auto connect = Export<decltype(&Connect)>(library, "Connect");
  auto disconnect = Export<decltype(&Disconnect)>(library, "Disconnect");
  ASSERT_TRUE(setCallbacks && setSet && setClear && connect && disconnect);

  Calls calls;
  setCallbacks(reinterpret_cast<HostContext>(&calls), OnLog, nullptr, nullptr);
  setSet(OnSet);
  setClear(OnClear);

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

}  // namespace
