// The whole plugin as its host sees it, with the module played on loopback:
//   plugin_bench LIBRARY latency    PORT [frames]
//   plugin_bench LIBRARY disconnect PORT [cycles]   (uses PORT..PORT+3)
//   plugin_bench LIBRARY flood      PORT [frames]
//   plugin_bench LIBRARY connect    PORT [cycles]
//   plugin_bench LIBRARY timers     PORT
//   plugin_bench LIBRARY idle       PORT seconds [wineserver pid]
//   plugin_bench LIBRARY idle-floor PORT seconds [wineserver pid]
//   plugin_bench LIBRARY latency-log PORT [frames]  (LogToFile=0 and =1 in turn)
//   plugin_bench LIBRARY latency-steps PORT [frames] [file|-] [log]  (the last byte's way in steps;
//                                          log: with LogToFile=1)
//   plugin_bench LIBRARY idle-log   PORT seconds [wineserver pid]  (LogToFile=1)
//   plugin_bench LIBRARY idle-watch PORT seconds [wineserver pid]  (then an edit applied)
// Prints key=value lines for scripts/bench.sh; a figure that could not be
// measured is left out, and the exit code is then non-zero.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_host.h"
#include "bench/bench_module.h"
#include "bench/frame_timing.h"
#include "bench/loopback.h"
#include "bench/plugin_steps.h"
#include "bench/proc_stats.h"
#include "bench/stats.h"
#include "os/event.h"
#include "os/socket.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using bench::ConnectAndWait;
using bench::Fail;
using bench::kTickNs;
using bench::ModuleReady;
using bench::Ms;
using bench::OneFrame;
using bench::Put;
using bench::PutCount;

int Latency(bench::BenchHost& host, uint16_t port, int frames) {
  bench::BenchModule module;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  int64_t connectStart = bench::NowNs();
  double ticks = ConnectAndWait(host);
  if (ticks < 0) return Fail("the link did not come up");
  Put("connect_first_ticks", ticks);
  Put("connect_first_settings_ms", Ms(host.loadedLineNs - connectStart));
  // Whole frames in one send, as the module sends them; then frames whose
  // last byte goes out alone once the plugin has taken the other fifteen, so
  // that only that byte's way is timed.
  std::vector<double> whole = bench::TimeFrames(host, module, frames, 0);
  std::vector<double> split = bench::TimeFrames(host, module, frames, 2);
  host.Disconnect();
  PutCount("latency_frames", split.size());
  Put("latency_p50_us", bench::Median(split));
  Put("latency_p99_us", bench::Quantile(split, 0.99));
  Put("latency_whole_p50_us", bench::Median(whole));
  Put("latency_whole_p99_us", bench::Quantile(whole, 0.99));
  PutCount("latency_out_of_order", host.stateOutOfOrder);
  return split.size() == static_cast<size_t>(frames) &&
                 whole.size() == static_cast<size_t>(frames) && host.stateOutOfOrder == 0
             ? 0
             : 1;
}

// The last byte's way in steps, for the account of its tail: the latency
// row's frames whose last byte comes 2 ms after the rest, each with the time
// of that byte's send, of the plugin's "RX buf" line (the last byte handed
// on, its line formatted) and of its setVariable. With path, one frame a
// line into that file (ns on the bench's clock, which natively is
// CLOCK_MONOTONIC, the clock of a scheduler trace taken with perf's -k mono).
int LatencySteps(bench::BenchHost& host, uint16_t port, int frames, const char* path) {
  bench::BenchModule module;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  host.stampRxLines = true;
  if (ConnectAndWait(host) < 0) return Fail("the link did not come up");
  FILE* out = path != nullptr ? fopen(path, "w") : nullptr;
  std::vector<double> toLine, lineToSet;
  std::vector<double> split = bench::TimeFrames(host, module, frames, 2, [&](int64_t sent) {
    const int64_t line = host.lastRxLineNs, set = host.lastStateNs;
    toLine.push_back(static_cast<double>(line - sent) / 1e3);
    lineToSet.push_back(static_cast<double>(set - line) / 1e3);
    if (out != nullptr) {
      fprintf(out, "%lld %lld %lld\n", static_cast<long long>(sent), static_cast<long long>(line),
              static_cast<long long>(set));
    }
  });
  host.Disconnect();
  if (out != nullptr) fclose(out);
  PutCount("steps_frames", split.size());
  Put("steps_p50_us", bench::Median(split));
  Put("steps_p99_us", bench::Quantile(split, 0.99));
  Put("steps_to_line_p50_us", bench::Median(toLine));
  Put("steps_to_line_p99_us", bench::Quantile(toLine, 0.99));
  Put("steps_line_to_set_p50_us", bench::Median(lineToSet));
  Put("steps_line_to_set_p99_us", bench::Quantile(lineToSet, 0.99));
  return split.size() == static_cast<size_t>(frames) ? 0 : 1;
}

// The [Logging] key, after the [Device] lines of PointAt.
const char* LogToFile(bool on) {
  return on ? "[Logging]\r\nLogToFile=1\r\n" : "[Logging]\r\nLogToFile=0\r\n";
}

// Last byte to setVariable with the log file off and on, in rounds on one
// link, the key turned by a saved edit of the .cfg (applied while the link
// runs), in the order off, on, on, off, four times over: a drift of the
// machine's load, or a round that gains from coming first or second, falls
// on both keys alike. One link, because each Connect's receive thread lands
// on a CPU of its own, and whether that is the module's sender's or another
// one moves a round's median by a third: rounds of a Connect each compared
// the CPUs their threads drew more than the key. The ratios are those of the
// two keys' pooled quantiles; the bench takes them in several processes and
// their median, as the thread still moves between CPUs now and then.
int LatencyWithLogFile(bench::BenchHost& host, uint16_t port, int frames) {
  bench::BenchModule module;
  if (!module.Start(port)) return Fail("cannot listen");
  bool logOn = false;
  host.deviceLines = LogToFile(logOn);
  if (!host.PointAt(port)) return Fail("cannot write settings");
  if (ConnectAndWait(host) < 0 || !ModuleReady(host, module, 1))
    return Fail("the link did not come up");
  std::vector<double> off, on;
  const int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    const bool wanted = round % 4 == 1 || round % 4 == 2;  // off, on, on, off
    if (wanted != logOn) {
      logOn = wanted;
      const int changed = host.changedLines;
      host.deviceLines = LogToFile(logOn);
      if (!host.PointAt(port)) return Fail("cannot write settings");
      if (!host.WaitFor([&] { return host.changedLines > changed; }, seconds(5)))
        return Fail("the edit of LogToFile was not applied");
      // The key's own start or end (the writer's thread made or ended, the
      // file opened or closed) is done with before the round is timed.
      std::this_thread::sleep_for(milliseconds(300));
    }
    std::vector<double> split = bench::TimeFrames(host, module, frames / (kRounds / 2), 2);
    std::vector<double>& into = logOn ? on : off;
    into.insert(into.end(), split.begin(), split.end());
  }
  host.Disconnect();
  if (on.empty() || off.empty()) return Fail("frames were not published");
  PutCount("log_frames", static_cast<int64_t>(on.size()));
  Put("log_off_p50_us", bench::Median(off));
  Put("log_off_p99_us", bench::Quantile(off, 0.99));
  Put("log_on_p50_us", bench::Median(on));
  Put("log_on_p99_us", bench::Quantile(on, 0.99));
  Put("log_on_off_p50", bench::Median(on) / bench::Median(off));
  Put("log_on_off_p99", bench::Quantile(on, 0.99) / bench::Quantile(off, 0.99));
  return on.size() == off.size() ? 0 : Fail("frames were not published");
}

int Disconnect(bench::BenchHost& host, uint16_t port, int cycles) {
  bench::BenchModule module;   // PORT: answers
  bench::BenchModule blocked;  // PORT+2: backlog full from the start
  bench::BenchModule dropper;  // PORT+3: drops the link, then its backlog is full
  const uint16_t closedPort = static_cast<uint16_t>(port + 1);
  const uint16_t blockedPort = static_cast<uint16_t>(port + 2);
  const uint16_t dropPort = static_cast<uint16_t>(port + 3);
  blocked.acceptLimit = 0;
  if (!module.Start(port) || !blocked.Start(blockedPort, 0) || !blocked.FillBacklog(blockedPort))
    return Fail("cannot listen, or fill the backlog");
  std::vector<double> connected, disconnected, blockedMs, connectTicks, writeMs;
  // What each Disconnect took after its settings write: stopping the link.
  std::vector<double> connectedStop, disconnectedStop, ignoredStop;
  int failures = 0;
  auto timed = [&](std::vector<double>& into, std::vector<double>& stopInto) {
    // A little jitter, so that the stop does not always land at the same
    // point of the supervisor's tick.
    std::this_thread::sleep_for(milliseconds(std::rand() % 20));
    int64_t start = bench::NowNs();
    host.Disconnect();
    int64_t end = bench::NowNs();
    into.push_back(Ms(end - start));
    // The settings are written before the link is stopped.
    if (host.closingNs > start) {
      writeMs.push_back(Ms(host.closingNs - start));
      stopInto.push_back(Ms(end - host.closingNs));
    }
  };
  // One untimed round first: the host this stands for has been running for
  // a while when it calls Connect. (Under Wine the first Connect of a fresh
  // process may wait seconds for the system's first screen-size query; the
  // latency phase reports that first Connect on its own.)
  host.PointAt(closedPort);
  int warmFailed = host.failedLines;
  host.Connect();
  host.WaitFor([&] { return host.failedLines > warmFailed && host.connValue == 0; });
  host.Disconnect();
  for (int i = 0; i < cycles; ++i) {
    // Connected: the link is up and the receive thread blocked in its read.
    host.PointAt(port);
    double ticks = ConnectAndWait(host);
    if (ticks >= 0 && OneFrame(host, module, i + 1)) {
      connectTicks.push_back(ticks);
      timed(connected, connectedStop);
      // Disconnect has closed the connection: the module sees its end.
      if (!host.WaitFor([&] { return module.closedByPeer >= i + 1; }, seconds(2))) {
        Fail("connected cycle: the module saw no close after Disconnect");
        failures++;
      }
    } else {
      Fail(ticks < 0 ? "connected cycle: no link" : "connected cycle: no frame");
      fprintf(stderr, "  module connections %d, request bytes %d, state sets %lld\n",
              module.connections.load(), module.currentRequestBytes.load(),
              static_cast<long long>(host.stateSets.load()));
      failures++;
      host.Disconnect();
    }
    // Disconnected: nothing listens, the first attempt has failed.
    // The "0" may already have been published by the last tick of the stop
    // before, so the bench waits for the failure and then for the value.
    host.PointAt(closedPort);
    int failed = host.failedLines;
    host.Connect();
    if (host.WaitFor([&] { return host.failedLines > failed && host.connValue == 0; })) {
      timed(disconnected, disconnectedStop);
    } else {
      Fail("disconnected cycle: no failed attempt published");
      failures++;
      host.Disconnect();
    }
  }
  // Blocked: the first connect waits in the SYN retries of a full backlog.
  for (int i = 0; i < 3; ++i) {
    host.PointAt(blockedPort);
    int lines = host.connectLines, done = host.connectedLines + host.failedLines;
    host.Connect();
    host.WaitFor([&] { return host.connectLines > lines; });
    std::this_thread::sleep_for(milliseconds(200));
    if (host.connectedLines + host.failedLines != done) {
      Fail("blocked cycle: the connect was not blocked");
      failures++;
    }
    timed(blockedMs, ignoredStop);
  }
  // Blocked reconnect: the link drops, and the reconnect 1000 ticks after
  // Connect blocks on a full backlog while the supervisor holds its lock.
  double reconnectMs = -1;
  dropper.acceptLimit = 1;
  if (dropper.Start(dropPort, 0) && host.PointAt(dropPort) && ConnectAndWait(host) >= 0 &&
      dropper.FillBacklog(dropPort)) {
    dropper.Reset();
    int lines = host.reconnectLines;
    if (host.WaitFor([&] { return host.reconnectLines > lines; }, seconds(40))) {
      std::this_thread::sleep_for(milliseconds(200));
      int64_t start = bench::NowNs();
      host.Disconnect();
      reconnectMs = Ms(bench::NowNs() - start);
      if (reconnectMs > 1000) {
        fprintf(stderr, "plugin_bench: slow Disconnect, %.1f ms, of which settings %.1f ms\n",
                reconnectMs, Ms(host.closingNs - start));
      }
    } else {
      host.Disconnect();
    }
  }
  Put("disc_connected_median_ms", bench::Median(connected));
  Put("disc_connected_max_ms", bench::Quantile(connected, 1));
  Put("disc_disconnected_median_ms", bench::Median(disconnected));
  Put("disc_disconnected_max_ms", bench::Quantile(disconnected, 1));
  Put("disc_connected_stop_median_ms", bench::Median(connectedStop));
  Put("disc_connected_stop_max_ms", bench::Quantile(connectedStop, 1));
  Put("disc_disconnected_stop_median_ms", bench::Median(disconnectedStop));
  Put("disc_disconnected_stop_max_ms", bench::Quantile(disconnectedStop, 1));
  Put("disc_blocked_median_ms", bench::Median(blockedMs));
  Put("disc_blocked_max_ms", bench::Quantile(blockedMs, 1));
  if (reconnectMs >= 0) Put("disc_blocked_reconnect_ms", reconnectMs);
  Put("disc_settings_write_median_ms", bench::Median(writeMs));
  Put("disc_settings_write_max_ms", bench::Quantile(writeMs, 1));
  PutCount("connect_samples", connectTicks.size());
  Put("connect_ticks_median", bench::Median(connectTicks));
  Put("connect_ticks_max", bench::Quantile(connectTicks, 1));
  PutCount("disc_failures", failures);
  return failures == 0 && reconnectMs >= 0 ? 0 : 1;
}

// Connect of a running host to the first State value: a module that answers
// every request, one untimed round first, then cycles of Connect, the first
// frame published, Disconnect.
int ConnectToState(bench::BenchHost& host, uint16_t port, int cycles) {
  bench::BenchModule module;
  module.answerRequests = true;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  std::vector<double> ticks;
  for (int i = 0; i <= cycles; ++i) {
    int64_t sets = host.stateSets;
    host.wakeAtStateSets = sets + 1;
    int64_t start = bench::NowNs();
    if (host.Connect() != 0) return Fail("Connect failed");
    bool published = host.WaitFor([&] { return host.stateSets > sets; });
    int64_t at = host.lastStateNs;
    host.Disconnect();
    if (!published) return Fail("no State value after Connect");
    if (!host.WaitFor([&] { return module.closedByPeer >= i + 1; }, seconds(2)))
      return Fail("the module saw no close after Disconnect");
    if (i > 0) ticks.push_back(static_cast<double>(at - start) / kTickNs);
  }
  PutCount("state_samples", ticks.size());
  Put("state_ticks_median", bench::Median(ticks));
  Put("state_ticks_max", bench::Quantile(ticks, 1));
  return 0;
}

// The tick as it was, for the timers' reference: a loop of 20 ms waits, each
// ending on the first 15.625 ms boundary of the bench's clock at or after it
// is due, as Sleep(20) does on Windows' default timer. Returns the mean
// period in ms over ticks.
double GridSleepTickMs(int ticks) {
  constexpr int64_t kGridNs = 15625000;
  auto waitOnGrid = [](int64_t dueNs) {
    int64_t boundary = (dueNs + kGridNs - 1) / kGridNs * kGridNs;
    while (bench::NowNs() < boundary)
      std::this_thread::sleep_for(std::chrono::nanoseconds(boundary - bench::NowNs()));
  };
  waitOnGrid(bench::NowNs());  // start on a boundary, as a woken thread does
  int64_t start = bench::NowNs();
  for (int i = 0; i < ticks; ++i) waitOnGrid(bench::NowNs() + 20000000);
  return static_cast<double>(bench::NowNs() - start) / ticks / 1e6;
}

// The protocol's timers on the bench's clock, against a module that answers
// the preamble and then stays silent: Connect to the first keepalive at the
// module, that keepalive to the published "0", and the time between the
// module's accepted connections (the first connect, then the reconnects).
int Timers(bench::BenchHost& host, uint16_t port) {
  bench::BenchModule module;
  module.answerRequests = true;
  module.answerFirstOnly = true;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  // The untimed first Connect of a fresh process (see the latency phase).
  int warm = host.stateSets;
  host.wakeAtStateSets = warm + 1;
  host.Connect();
  bool warmed = host.WaitFor([&] { return host.stateSets > warm; });
  host.Disconnect();
  if (!warmed || !host.WaitFor([&] { return module.closedByPeer >= 1; }, seconds(2)))
    return Fail("the first link did not come up");
  const int first = module.connections;
  int64_t start = bench::NowNs();
  int sets = host.connSets;
  if (host.Connect() != 0) return Fail("Connect failed");
  bool ok = host.WaitFor([&] { return host.connSets > sets && host.connValue == 1; });
  sets = host.connSets;
  ok = ok && host.WaitFor([&] { return module.connections > first && module.secondRequestNs > 0; },
                          seconds(30));
  int64_t keepalive = module.secondRequestNs;
  ok = ok && host.WaitFor([&] { return host.connSets > sets && host.connValue == 0; });
  int64_t dropped = host.connNs;
  ok = ok && host.WaitFor([&] { return module.connections >= first + 3; }, seconds(60));
  host.Disconnect();
  if (!ok || first + 2 >= bench::BenchModule::kAcceptTimes) return Fail("a timer never came");
  Put("timer_grid_sleep_tick_ms", GridSleepTickMs(64));
  Put("timer_keepalive_s", static_cast<double>(keepalive - start) / 1e9);
  Put("timer_drop_s", static_cast<double>(dropped - keepalive) / 1e9);
  Put("timer_first_retry_s",
      static_cast<double>(module.acceptNs[first + 1] - module.acceptNs[first]) / 1e9);
  Put("timer_retry_s",
      static_cast<double>(module.acceptNs[first + 2] - module.acceptNs[first + 1]) / 1e9);
  return 0;
}

int Flood(bench::BenchHost& host, uint16_t port, int64_t frames, const std::string& self) {
  bench::BenchModule module;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  if (ConnectAndWait(host) < 0) return Fail("the link did not come up");
  bench::FloodFigures flood;
  bool ran = bench::Flood(host, module, frames, self, &flood);
  host.Disconnect();
  if (!ran) return Fail("a warm-up frame was not published");
  PutCount("flood_frames", frames);
  Put("flood_fps", flood.framesPerS);
  PutCount("flood_lost", flood.lost);
  PutCount("private_before_kb", flood.privateBefore / 1024);
  PutCount("private_half_kb", flood.privateHalf / 1024);
  PutCount("private_after_kb", flood.privateAfter / 1024);
  return flood.lost == 0 ? 0 : Fail("frames were lost");
}

// CPU share of this process (and of the wineserver) over secs, in percent,
// and the wake-ups of its threads per second: all of them, and those of the
// threads that were not there when the bench took its list of "before"
// threads (the main thread, the module's, and under Wine Wine's own).
struct CpuShare {
  double wall = 0, process = -1, wineserver = -1;
  double wakeups = -1, newWakeups = -1, wineserverWakeups = -1;
  int newThreads = 0;
  std::string threadWakeups;  // the new threads' rates, oldest first
};

int64_t SumWakeups(const std::map<std::string, int64_t>& at,
                   const std::map<std::string, int64_t>& since, const std::set<std::string>* skip,
                   int* threads = nullptr) {
  int64_t sum = 0;
  for (const auto& [tid, count] : at) {
    if (skip && skip->count(tid)) continue;
    auto before = since.find(tid);
    sum += count - (before == since.end() ? 0 : before->second);
    if (threads) ++*threads;
  }
  return sum;
}

std::set<std::string> Threads(const std::string& pid) {
  std::set<std::string> tids;
  for (const auto& entry : bench::ThreadWakeups(pid)) tids.insert(entry.first);
  return tids;
}

CpuShare MeasureCpu(double secs, const std::string& self, const std::string& wineserver,
                    const std::set<std::string>& before) {
  CpuShare share;
  const bool wine = wineserver != "0";
  auto wake0 = bench::ThreadWakeups(self);
  auto wsWake0 = wine ? bench::ThreadWakeups(wineserver) : decltype(wake0)();
  double cpu0 = bench::ProcessCpuSeconds(self);
  double ws0 = wine ? bench::ProcessCpuSeconds(wineserver) : 0;
  int64_t start = bench::NowNs();
  std::this_thread::sleep_for(milliseconds(static_cast<int64_t>(secs * 1000)));
  share.wall = static_cast<double>(bench::NowNs() - start) / 1e9;
  double cpu1 = bench::ProcessCpuSeconds(self);
  double ws1 = wine ? bench::ProcessCpuSeconds(wineserver) : 0;
  auto wake1 = bench::ThreadWakeups(self);
  auto wsWake1 = wine ? bench::ThreadWakeups(wineserver) : decltype(wake1)();
  if (cpu0 >= 0 && cpu1 >= 0) share.process = (cpu1 - cpu0) / share.wall * 100;
  if (ws0 >= 0 && ws1 >= 0) share.wineserver = (ws1 - ws0) / share.wall * 100;
  // Each new thread's own rate, oldest first (thread ids grow): the plugin
  // starts its supervisor before its receive thread.
  std::map<long long, double> byThread;
  for (const auto& [tid, count] : wake1) {
    if (before.count(tid)) continue;
    auto at0 = wake0.find(tid);
    int64_t n = count - (at0 == wake0.end() ? 0 : at0->second);
    byThread[atoll(tid.c_str())] = static_cast<double>(n) / share.wall;
    fprintf(stderr, "plugin_bench: thread %s (%s): %lld wake-ups in %.1f s\n", tid.c_str(),
            bench::ThreadName(self, tid).c_str(), static_cast<long long>(n), share.wall);
  }
  for (const auto& entry : byThread) {
    char rate[32];
    snprintf(rate, sizeof rate, "%s%.3f", share.threadWakeups.empty() ? "" : " / ", entry.second);
    share.threadWakeups += rate;
  }
  if (!wake0.empty() && !wake1.empty()) {
    // All threads, the bench's own reading thread among them.
    share.wakeups = static_cast<double>(SumWakeups(wake1, wake0, nullptr)) / share.wall;
    share.newWakeups =
        static_cast<double>(SumWakeups(wake1, wake0, &before, &share.newThreads)) / share.wall;
  }
  if (!wsWake0.empty() && !wsWake1.empty())
    share.wineserverWakeups =
        static_cast<double>(SumWakeups(wsWake1, wsWake0, nullptr)) / share.wall;
  return share;
}

int PutShare(const char* prefix, const CpuShare& share, bool wine) {
  if (share.process < 0) return Fail("cannot read this process's CPU time from /proc");
  if (share.wineserver < 0) return Fail("cannot read the wineserver's CPU time from /proc");
  if (share.wakeups < 0) return Fail("cannot read the threads' context switches from /proc");
  printf("%s_seconds=%.1f\n%s_cpu_pct=%.4f\n", prefix, share.wall, prefix, share.process);
  printf("%s_wakeups_per_s=%.3f\n%s_new_wakeups_per_s=%.3f\n%s_new_threads=%d\n", prefix,
         share.wakeups, prefix, share.newWakeups, prefix, share.newThreads);
  printf("%s_thread_wakeups_per_s=%s\n", prefix, share.threadWakeups.c_str());
  if (wine) printf("%s_wineserver_pct=%.4f\n", prefix, share.wineserver);
  if (wine && share.wineserverWakeups >= 0)
    printf("%s_wineserver_wakeups_per_s=%.3f\n", prefix, share.wineserverWakeups);
  return 0;
}

// atEnd, when given, runs after the window on the idle link; false fails.
int Idle(bench::BenchHost& host, uint16_t port, double secs, const std::string& wineserver,
         const std::string& self, const char* prefix = "idle",
         const std::function<bool()>& atEnd = nullptr) {
  bench::BenchModule module;
  module.answerRequests = true;
  module.waitSliceMs = 1000;  // so that the module's own wake-ups cost next to nothing
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  // The threads before Connect: whatever comes after it is the plugin's.
  std::this_thread::sleep_for(milliseconds(100));
  const std::set<std::string> before = Threads(self);
  if (ConnectAndWait(host) < 0) return Fail("the link did not come up");
  std::this_thread::sleep_for(seconds(1));
  int requests0 = module.requestBytes;
  CpuShare share = MeasureCpu(secs, self, wineserver, before);
  int requests = (module.requestBytes - requests0) / 11;
  bool up = host.connValue == 1;
  bool ended = !atEnd || atEnd();
  host.Disconnect();
  if (PutShare(prefix, share, wineserver != "0") != 0) return 1;
  printf("%s_keepalives=%d\n", prefix, requests);
  if (!ended) return Fail("the check after the idle window failed");
  return up ? 0 : Fail("the link went down during the idle window");
}

// After an idle window: the settings file's watch is still on, so that an
// edit is applied (told by its "changed" line); the time from the save to
// that line in ms.
bool EditApplied(bench::BenchHost& host, uint16_t port) {
  const int changed = host.changedLines;
  host.deviceLines = "KeepalivePeriod=10001\r\n";
  if (!host.PointAt(port)) return false;
  const int64_t saved = bench::NowNs();
  if (!host.WaitFor([&] { return host.changedLines > changed; }, seconds(5))) return false;
  Put("idle_watch_applied_ms", Ms(host.changedLineNs - saved));
  return true;
}

// The floor under the idle figure, in the same process: the same module
// thread, and two threads that only block: one waiting on an event that
// nobody sets, as the supervisor does when nothing is due, and one blocked
// in a read of a silent connection, as the receive thread is; the plugin
// itself stays unconnected.
int IdleFloor(uint16_t port, double secs, const std::string& wineserver, const std::string& self) {
  bench::BenchModule module;
  module.waitSliceMs = 1000;
  if (!module.Start(port)) return Fail("cannot listen");
  std::this_thread::sleep_for(milliseconds(100));
  const std::set<std::string> before = Threads(self);
  os::EventHandle stop = os::EventCreate();
  if (stop == os::kInvalidEvent) return Fail("cannot create an event");
  std::thread waiter([stop] { os::EventWait(stop, os::kWaitForever); });
  os::Socket socket = bench::ConnectLoopback(port);
  std::thread reader([socket] {
    char byte;
    while (os::SocketRecv(socket, &byte, 1) == 1) {
    }
  });
  std::this_thread::sleep_for(seconds(1));
  CpuShare share = MeasureCpu(secs, self, wineserver, before);
  os::EventSet(stop);
  module.Reset();  // ends the blocked read on every platform
  reader.join();
  waiter.join();
  os::EventDestroy(stop);
  os::SocketClose(socket);
  return PutShare("idle_floor", share, wineserver != "0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(
        stderr,
        "usage: plugin_bench LIBRARY latency|disconnect|flood|connect|timers|idle|idle-floor PORT "
        "[n] [pid]\n");
    return 2;
  }
  std::string phase = argv[2];
  uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  bench::BenchHost host;
  if (!host.Load(argv[1])) {
    fprintf(stderr, "plugin_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  // The library's path is unique to this run, so it finds this process.
  const std::string self = bench::SelfPid(argv[1]);
  int result = 2;
  if (phase == "latency") {
    result = Latency(host, port, argc > 4 ? atoi(argv[4]) : 2000);
  } else if (phase == "disconnect") {
    result = Disconnect(host, port, argc > 4 ? atoi(argv[4]) : 7);
  } else if (phase == "flood") {
    result = Flood(host, port, argc > 4 ? atoll(argv[4]) : 1000000, self);
  } else if (phase == "connect") {
    result = ConnectToState(host, port, argc > 4 ? atoi(argv[4]) : 7);
  } else if (phase == "timers") {
    result = Timers(host, port);
  } else if (phase == "idle-floor") {
    result = IdleFloor(port, argc > 4 ? atof(argv[4]) : 60, argc > 5 ? argv[5] : "0", self);
  } else if (phase == "latency-steps") {
    // A sixth argument "log" takes the steps with LogToFile=1.
    if (argc > 6 && std::string(argv[6]) == "log") host.deviceLines = LogToFile(true);
    result = LatencySteps(host, port, argc > 4 ? atoi(argv[4]) : 2000,
                          argc > 5 && std::string(argv[5]) != "-" ? argv[5] : nullptr);
  } else if (phase == "latency-log") {
    result = LatencyWithLogFile(host, port, argc > 4 ? atoi(argv[4]) : 2000);
  } else if (phase == "idle-log") {
    host.deviceLines = LogToFile(true);
    result = Idle(host, port, argc > 4 ? atof(argv[4]) : 60, argc > 5 ? argv[5] : "0", self,
                  "idle_log");
  } else if (phase == "idle-watch") {
    result = Idle(host, port, argc > 4 ? atof(argv[4]) : 60, argc > 5 ? argv[5] : "0", self,
                  "idle_watch", [&host, port] { return EditApplied(host, port); });
  } else if (phase == "idle") {
    result = Idle(host, port, argc > 4 ? atof(argv[4]) : 60, argc > 5 ? argv[5] : "0", self);
  }
  fflush(stdout);
  // The library stays loaded: the host unloads it only after Disconnect, and
  // the process ends here anyway.
  return result;
}
