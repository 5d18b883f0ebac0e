// The settings file edited while the plugin runs, with the module played on
// loopback:
//   live_settings_bench LIBRARY move PORT [saves]          (uses PORT and PORT+1)
//   live_settings_bench LIBRARY disconnect-edited PORT [cycles]
// move: a save of the other port to the first request at it, each save once
// the link has settled at the last one. disconnect-edited: Disconnect 100 ms
// after an edit (before the folder has been quiet long enough for the
// running plugin to read it), so that Disconnect reads it again, in turn
// with a Disconnect of an unedited file.
// Prints key=value lines for scripts/bench.sh; a figure that could not be
// measured is left out, and the exit code is then non-zero.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_host.h"
#include "bench/bench_module.h"
#include "bench/stats.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int Fail(const char* why) {
  fprintf(stderr, "live_settings_bench: %s\n", why);
  return 1;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Median and worst of samples as <key>_median_ms and <key>_max_ms.
void PutMs(const std::string& key, const std::vector<double>& samples) {
  printf("%s_median_ms=%.3f\n%s_max_ms=%.3f\n", key.c_str(), bench::Median(samples), key.c_str(),
         bench::Quantile(samples, 1));
}

// Connect, and wait until the module has the plugin's first request.
bool LinkUp(bench::BenchHost& host, bench::BenchModule& module) {
  const int accepted = module.connections;
  return host.Connect() == 0 && host.WaitFor([&] {
    return host.connValue == 1 && module.connections > accepted && module.currentRequestBytes >= 11;
  });
}

int Move(bench::BenchHost& host, uint16_t port, int saves) {
  bench::BenchModule modules[2];
  const uint16_t ports[2] = {port, static_cast<uint16_t>(port + 1)};
  for (int i = 0; i < 2; ++i) {
    modules[i].answerRequests = true;
    if (!modules[i].Start(ports[i])) return Fail("cannot listen");
  }
  if (!host.PointAt(ports[0]) || !LinkUp(host, modules[0])) return Fail("the link did not come up");
  std::vector<double> moves, connects;
  for (int i = 0; i < saves; ++i) {
    // Saves at different points of the supervisor's tick.
    std::this_thread::sleep_for(milliseconds(200 + std::rand() % 20));
    bench::BenchModule& to = modules[(i + 1) % 2];
    const int accepted = to.connections;
    if (!host.PointAt(ports[(i + 1) % 2])) return Fail("cannot write settings");
    const int64_t saved = bench::NowNs();
    if (!host.WaitFor([&] { return to.connections > accepted && to.firstRequestNs > 0; },
                      seconds(10))) {
      host.Disconnect();
      return Fail("the link did not move to the saved port");
    }
    moves.push_back(Ms(to.firstRequestNs - saved));
    connects.push_back(Ms(to.firstRequestNs - host.connectLineNs));
  }
  host.Disconnect();
  printf("live_move_saves=%zu\n", moves.size());
  PutMs("live_move", moves);
  // From "Device: Connect to" to the request: the connect itself.
  PutMs("live_move_connect", connects);
  return 0;
}

int DisconnectEdited(bench::BenchHost& host, uint16_t port, int cycles) {
  bench::BenchModule module;
  module.answerRequests = true;
  if (!module.Start(port)) return Fail("cannot listen");
  // One untimed round first (the first Connect of a fresh process under Wine
  // waits for the system's first screen-size query).
  if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
  host.Disconnect();
  std::vector<double> whole[2], write[2], stop[2];
  int missed = 0;  // edits the running plugin read before Disconnect did
  for (int i = 0; i < 2 * cycles; ++i) {
    const bool edited = i % 2 == 1;
    host.deviceLines = "";
    if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
    if (edited) {
      host.deviceLines = "KeepalivePeriod=" + std::to_string(10001 + i) + "\r\n";
      if (!host.PointAt(port)) return Fail("cannot write settings");
    }
    std::this_thread::sleep_for(milliseconds(100));
    const int readAgain = host.readAgainLines;
    const int64_t start = bench::NowNs();
    host.Disconnect();
    const int64_t end = bench::NowNs();
    if (edited && host.readAgainLines == readAgain) {
      missed++;
      continue;
    }
    whole[edited].push_back(Ms(end - start));
    // The settings are written (and read again) before the link is stopped.
    if (host.closingNs > start) {
      write[edited].push_back(Ms(host.closingNs - start));
      stop[edited].push_back(Ms(end - host.closingNs));
    }
  }
  printf("live_disc_cycles=%zu\nlive_disc_missed=%d\n", whole[1].size(), missed);
  PutMs("live_disc_edited", whole[1]);
  PutMs("live_disc_edited_write", write[1]);
  PutMs("live_disc_edited_stop", stop[1]);
  PutMs("live_disc_plain", whole[0]);
  PutMs("live_disc_plain_write", write[0]);
  PutMs("live_disc_plain_stop", stop[0]);
  return whole[1].empty() || stop[1].size() != whole[1].size() ? Fail("no edited Disconnect timed")
                                                               : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: live_settings_bench LIBRARY move|disconnect-edited PORT [n]\n");
    return 2;
  }
  const std::string phase = argv[2];
  const uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  bench::BenchHost host;
  if (!host.Load(argv[1])) {
    fprintf(stderr, "live_settings_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  int result = 2;
  if (phase == "move") {
    result = Move(host, port, argc > 4 ? atoi(argv[4]) : 20);
  } else if (phase == "disconnect-edited") {
    result = DisconnectEdited(host, port, argc > 4 ? atoi(argv[4]) : 10);
  }
  fflush(stdout);
  return result;
}
