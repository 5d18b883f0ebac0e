// Disconnect in the middle of a fault, as the host sees it, with the module
// played on loopback:
//   stop_bench LIBRARY half-open      PORT [cycles]  a module that keeps its
//                                                    side open, cancels failing
//   stop_bench LIBRARY sync-reconnect PORT [cycles]  a blocked reconnect, with a
//                                                    synchronous log (uses PORT..PORT+cycles)
//   stop_bench LIBRARY lookup         PORT [cycles]  a reconnect's lookup that
//                                                    the name server leaves unanswered
//                                                    (plays 127.0.0.1:53)
//   stop_bench LIBRARY no-syn         PORT           how long one connect to a
//                                                    module that answers no SYN lasts
// Prints key=value lines for scripts/bench.sh; a figure that could not be
// measured is left out, and the exit code is then non-zero.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_host.h"
#include "bench/bench_module.h"
#include "bench/plugin_steps.h"
#include "bench/stats.h"
#include "tools/name-server/name_server.h"

namespace {

using bench::Fail;
using bench::Ms;
using bench::Put;
using bench::PutCount;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A Disconnect that has not returned after this long never will: the figures
// so far are printed, with the key hung=1, and the process ends.
constexpr int kHangGuardS = 15;

void PutStops(const char* prefix, const std::vector<double>& ms) {
  std::string key(prefix);
  PutCount((key + "_samples").c_str(), static_cast<int64_t>(ms.size()));
  if (ms.empty()) return;
  Put((key + "_median_ms").c_str(), bench::Median(ms));
  Put((key + "_max_ms").c_str(), bench::Quantile(ms, 1));
}

// Times one Disconnect on this thread; a watchdog ends the process if it
// hangs, after it has printed what was measured before.
double TimedDisconnect(bench::BenchHost& host, const char* prefix,
                       const std::vector<double>& before) {
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < kHangGuardS * 10 && !returned; ++i) {
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (returned) return;
    PutStops(prefix, before);
    printf("%s_hung=1\n", prefix);
    fflush(stdout);
    std::_Exit(1);
  });
  int64_t start = bench::NowNs();
  host.Disconnect();
  double ms = Ms(bench::NowNs() - start);
  returned = true;
  watchdog.join();
  return ms;
}

// Connected to a module that keeps its side open after the plugin's FIN,
// with the plugin's cancels failing: Disconnect cycles.
int HalfOpen(bench::BenchHost& host, uint16_t port, int cycles) {
  bench::BenchModule module;
  module.ignoreFin = true;
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  PutCount("stop_half_open_patched", host.patchedEntries);
  std::vector<double> ms;
  for (int i = 0; i < cycles; ++i) {
    if (bench::ConnectAndWait(host) < 0 || !bench::OneFrame(host, module, i + 1)) {
      // After a stop that gave up on its receive thread no link comes.
      Fail("half-open cycle: no link; the cycles left are left out");
      host.Disconnect();
      break;
    }
    std::this_thread::sleep_for(milliseconds(std::rand() % 20));
    ms.push_back(TimedDisconnect(host, "stop_half_open", ms));
    host.WaitFor([&] { return module.closedByPeer >= i + 1; }, seconds(2));
  }
  PutStops("stop_half_open", ms);
  return static_cast<int>(ms.size()) == cycles ? 0 : 1;
}

// A host whose log waits for the thread that calls Disconnect, while the
// reconnect waits in the SYN retries of a full backlog: each cycle a module
// of its own drops the link and then accepts nothing.
int SyncReconnect(bench::BenchHost& host, uint16_t port, int cycles) {
  if (!host.StartSyncLog()) return Fail("no window messages here: no synchronous log");
  std::vector<double> ms;
  for (int i = 0; i < cycles; ++i) {
    const uint16_t own = static_cast<uint16_t>(port + i);
    bench::BenchModule dropper;
    dropper.acceptLimit = 1;
    if (!dropper.Start(own, 0) || !host.PointAt(own) || bench::ConnectAndWait(host) < 0 ||
        !bench::ModuleReady(host, dropper) || !dropper.FillBacklog(own)) {
      Fail("sync-reconnect cycle: no link, or no full backlog");
      host.Disconnect();
      continue;
    }
    int lines = host.reconnectLines;
    dropper.Reset();
    if (!host.WaitFor([&] { return host.reconnectLines > lines; }, seconds(40))) {
      Fail("sync-reconnect cycle: no reconnect");
      host.Disconnect();
      continue;
    }
    std::this_thread::sleep_for(milliseconds(200));
    ms.push_back(TimedDisconnect(host, "stop_sync_reconnect", ms));
  }
  PutStops("stop_sync_reconnect", ms);
  return static_cast<int>(ms.size()) == cycles ? 0 : 1;
}

// The module's host name is answered at each Connect; the link drops, and
// the reconnect's lookup waits for a name server that stays silent.
int StalledLookup(bench::BenchHost& host, uint16_t port, int cycles) {
  NameServer dns("gpio-module.lan", NameServer::Answer::kLoopback);
  if (!dns.Bound()) return Fail("127.0.0.1:53 is taken");
  bench::BenchModule module;
  host.address = "gpio-module.lan";
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  std::vector<double> ms;
  for (int i = 0; i < cycles; ++i) {
    dns.SetAnswer(NameServer::Answer::kLoopback);
    if (bench::ConnectAndWait(host) < 0 || !bench::ModuleReady(host, module, i + 1)) {
      Fail("lookup cycle: no link");
      host.Disconnect();
      continue;
    }
    int lines = host.reconnectLines, held = dns.Unanswered();
    dns.SetAnswer(NameServer::Answer::kNone);
    module.Reset();
    if (!host.WaitFor([&] { return host.reconnectLines > lines && dns.Unanswered() > held; },
                      seconds(40))) {
      Fail("lookup cycle: no reconnect lookup at the name server");
      host.Disconnect();
      continue;
    }
    std::this_thread::sleep_for(milliseconds(200));
    ms.push_back(TimedDisconnect(host, "stop_lookup", ms));
  }
  PutStops("stop_lookup", ms);
  return static_cast<int>(ms.size()) == cycles ? 0 : 1;
}

// One connect to a module that answers no SYN: from "Device: Connect to" to
// "Connection failed", as long as the plugin lets it run.
int NoSyn(bench::BenchHost& host, uint16_t port) {
  bench::BenchModule blocked;
  blocked.acceptLimit = 0;
  if (!blocked.Start(port, 0) || !blocked.FillBacklog(port) || !host.PointAt(port))
    return Fail("cannot listen, or fill the backlog");
  constexpr int kLongestS = 150;  // past the system's own SYN retries
  int lines = host.connectLines, failed = host.failedLines;
  host.Connect();
  bool began = host.WaitFor([&] { return host.connectLines > lines; });
  int64_t start = host.connectLineNs;
  bool ended = began && host.WaitFor([&] { return host.failedLines > failed; }, seconds(kLongestS));
  if (ended) {
    Put("stop_no_syn_attempt_s", static_cast<double>(host.failedLineNs - start) / 1e9);
  } else if (began) {
    PutCount("stop_no_syn_attempt_over_s", kLongestS);
  }
  host.Disconnect();
  return ended ? 0 : Fail("the connect to a module that answers no SYN did not end");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: stop_bench LIBRARY half-open|sync-reconnect|lookup|no-syn PORT [cycles]\n");
    return 2;
  }
  const std::string phase = argv[2];
  const uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  const int cycles = argc > 4 ? atoi(argv[4]) : 7;
  bench::BenchHost host;
  host.cancelsFail = phase == "half-open";
  if (!host.Load(argv[1])) {
    fprintf(stderr, "stop_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  int result = 2;
  if (phase == "half-open") {
    result = HalfOpen(host, port, cycles);
  } else if (phase == "sync-reconnect") {
    result = SyncReconnect(host, port, cycles);
  } else if (phase == "lookup") {
    result = StalledLookup(host, port, cycles);
  } else if (phase == "no-syn") {
    result = NoSyn(host, port);
  }
  fflush(stdout);
  // The library stays loaded, as in plugin_bench.
  std::_Exit(result);
}
