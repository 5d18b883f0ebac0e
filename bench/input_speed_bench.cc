// How fast an input change reaches the host, and how quiet a short period
// keeps the host's log, on the whole plugin with the module played on
// loopback:
//   input_speed_bench LIBRARY period PORT [changes]   KeepalivePeriod=100
//   input_speed_bench LIBRARY push   PORT [changes]   a frame sent at each change
//   input_speed_bench LIBRARY quiet  PORT seconds [periodMs]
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
#include "bench/frame_timing.h"
#include "bench/stats.h"

namespace {

using std::chrono::milliseconds;

int Fail(const char* why) {
  fprintf(stderr, "input_speed_bench: %s\n", why);
  return 1;
}

bool LinkUp(bench::BenchHost& host, bench::BenchModule& module) {
  return host.Connect() == 0 && host.WaitFor([&] {
    return host.connValue == 1 && module.connections >= 1 && module.currentRequestBytes >= 11 &&
           host.stateSets >= 1;
  });
}

// Changes the module's inputs changes times and times each from the change
// to the setVariable of its mask (bench::TimeChanges).
int Changes(bench::BenchHost& host, uint16_t port, int changes, bool push) {
  bench::BenchModule module;
  module.answerRequests = true;
  if (!push) host.deviceLines = "KeepalivePeriod=100\r\n";
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  if (!LinkUp(host, module)) return Fail("the link did not come up");
  std::vector<double> latency = bench::TimeChanges(host, module, changes, push);
  host.Disconnect();
  const char* tag = push ? "push" : "period";
  printf("%s_changes=%zu\n", tag, latency.size());
  printf("%s_p50_us=%.3f\n", tag, bench::Median(latency));
  printf("%s_p99_us=%.3f\n", tag, bench::Quantile(latency, 0.99));
  return latency.size() == static_cast<size_t>(changes) ? 0 : 1;
}

// Unchanged inputs for seconds: the log lines and state updates the host
// gets, scaled to a minute.
int Quiet(bench::BenchHost& host, uint16_t port, double seconds, int periodMs) {
  bench::BenchModule module;
  module.answerRequests = true;
  module.answerMask = 0x42;
  host.deviceLines = "KeepalivePeriod=" + std::to_string(periodMs) + "\r\n";
  if (!module.Start(port) || !host.PointAt(port)) return Fail("cannot listen or write settings");
  if (!LinkUp(host, module)) return Fail("the link did not come up");
  const int lines = host.logLines;
  const int64_t sets = host.stateSets;
  const int requests = module.requestBytes;
  std::this_thread::sleep_for(milliseconds(static_cast<int64_t>(seconds * 1000)));
  const double perMinute = 60.0 / seconds;
  const int logged = host.logLines - lines;
  const int64_t published = host.stateSets - sets;
  const int asked = (module.requestBytes - requests) / 11;
  host.Disconnect();
  const std::string tag = "quiet" + std::to_string(periodMs);
  printf("%s_log_per_min=%.1f\n", tag.c_str(), logged * perMinute);
  printf("%s_sets_per_min=%.1f\n", tag.c_str(), published * perMinute);
  printf("%s_requests_per_min=%.1f\n", tag.c_str(), asked * perMinute);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: input_speed_bench LIBRARY period|push|quiet PORT [n] [periodMs]\n");
    return 2;
  }
  const std::string phase = argv[2];
  const uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  bench::BenchHost host;
  if (!host.Load(argv[1])) {
    fprintf(stderr, "input_speed_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  int result = 2;
  if (phase == "period" || phase == "push") {
    result = Changes(host, port, argc > 4 ? atoi(argv[4]) : 200, phase == "push");
  } else if (phase == "quiet") {
    result = Quiet(host, port, argc > 4 ? atof(argv[4]) : 60, argc > 5 ? atoi(argv[5]) : 100);
  }
  fflush(stdout);
  return result;
}
