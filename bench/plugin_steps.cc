#include "bench/plugin_steps.h"

#include <cstdio>

#include "bench/bench_clock.h"

namespace bench {

void Put(const char* key, double value) {
  printf("%s=%.3f\n", key, value);
}

void PutCount(const char* key, int64_t value) {
  printf("%s=%lld\n", key, static_cast<long long>(value));
}

// Says on stderr why a figure is missing; returns 1 for the exit code.
int Fail(const char* why) {
  fprintf(stderr, "plugin_bench: %s\n", why);
  return 1;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Connect, and wait for the link variable to become "1"; returns the time it
// took in ticks, or a negative value.
double ConnectAndWait(BenchHost& host) {
  int sets = host.connSets;
  int64_t start = NowNs();
  if (host.Connect() != 0) return -1;
  int64_t returned = NowNs();
  if (!host.WaitFor([&] { return host.connSets > sets && host.connValue == 1; })) return -1;
  double ticks = static_cast<double>(host.connNs - start) / kTickNs;
  if (ticks > 2) {
    // Where the time went, for the record: each step after the Connect call.
    fprintf(stderr,
            "plugin_bench: slow Connect, %.1f ticks: \"Setting loaded\" after %.1f ms, returned "
            "%.1f ms, \"Connect to\" %.1f ms, \"Connected to device\" %.1f ms, \"1\" %.1f ms\n",
            ticks, Ms(host.loadedLineNs - start), Ms(returned - start),
            Ms(host.connectLineNs - start), Ms(host.connectedLineNs - start),
            Ms(host.connNs - start));
  }
  return ticks;
}

// Waits until the module has accepted the plugin's connection and read its
// preamble: the plugin sees the link up before the module's accept returns.
// connection counts the module's accepts, 1 for the first.
bool ModuleReady(FrameSink& host, BenchModule& module, int connection) {
  return host.WaitFor(
      [&] { return module.connections >= connection && module.currentRequestBytes >= 11; });
}

// Waits until the receiver has taken one more frame, which proves it is back
// in its wait.
bool OneFrame(FrameSink& host, BenchModule& module, int connection) {
  if (!ModuleReady(host, module, connection)) return false;
  int64_t n = host.stateSets;
  host.wakeAtStateSets = n + 1;
  return module.Send(FrameFor(static_cast<uint8_t>(n % 256))) &&
         host.WaitFor([&] { return host.stateSets > n; });
}

}  // namespace bench
