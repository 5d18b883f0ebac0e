// The references of the plugin's latency and flood rows: the same module on
// loopback, the same timing loops at the same pace (bench/frame_timing.h),
// and in place of the plugin the reference receiver, which waits and reads
// as the plugin's receive thread does and does nothing else
// (bench/reference_receiver.h):
//   reference_bench latency PORT [frames]   the last byte 2 ms after the rest
//                                           (a cold receiver), and whole frames
//   reference_bench push    PORT [changes]  a whole frame 1 ms after the last
//   reference_bench flood   PORT [frames]   64 KiB sends, read 64 bytes a call
// Prints key=value lines for scripts/bench.sh; a figure that could not be
// measured is left out, and the exit code is then non-zero.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_module.h"
#include "bench/frame_timing.h"
#include "bench/plugin_steps.h"
#include "bench/reference_receiver.h"
#include "bench/stats.h"

namespace {

using bench::Fail;
using bench::Put;
using bench::PutCount;

int Latency(uint16_t port, int frames) {
  bench::BenchModule module;
  bench::ReferenceReceiver receiver;
  if (!module.Start(port) || !receiver.Start(port)) return Fail("cannot listen or connect");
  std::vector<double> whole = bench::TimeFrames(receiver, module, frames, 0);
  std::vector<double> split = bench::TimeFrames(receiver, module, frames, 2);
  receiver.Stop();
  PutCount("cold_latency_frames", split.size());
  Put("cold_latency_p50_us", bench::Median(split));
  Put("cold_latency_p99_us", bench::Quantile(split, 0.99));
  Put("cold_latency_whole_p50_us", bench::Median(whole));
  Put("cold_latency_whole_p99_us", bench::Quantile(whole, 0.99));
  return split.size() == static_cast<size_t>(frames) &&
                 whole.size() == static_cast<size_t>(frames) && receiver.stateOutOfOrder == 0
             ? 0
             : 1;
}

int Push(uint16_t port, int changes) {
  bench::BenchModule module;
  module.answerRequests = true;  // the request sent on connecting gets its frame
  bench::ReferenceReceiver receiver;
  if (!module.Start(port) || !receiver.Start(port)) return Fail("cannot listen or connect");
  if (!receiver.WaitFor([&] { return receiver.stateSets >= 1; })) return Fail("no first frame");
  std::vector<double> latency = bench::TimeChanges(receiver, module, changes, true);
  receiver.Stop();
  PutCount("cold_push_changes", latency.size());
  Put("cold_push_p50_us", bench::Median(latency));
  Put("cold_push_p99_us", bench::Quantile(latency, 0.99));
  return latency.size() == static_cast<size_t>(changes) ? 0 : 1;
}

int Flood(uint16_t port, int64_t frames) {
  bench::BenchModule module;
  bench::ReferenceReceiver receiver;
  if (!module.Start(port) || !receiver.Start(port)) return Fail("cannot listen or connect");
  bench::FloodFigures flood;
  bool ran = bench::Flood(receiver, module, frames, "", &flood);
  receiver.Stop();
  if (!ran) return Fail("a warm-up frame was not taken");
  PutCount("raw64_frames", frames);
  Put("raw64_fps", flood.framesPerS);
  PutCount("raw64_lost", flood.lost);
  return flood.lost == 0 ? 0 : Fail("frames were lost");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: reference_bench latency|push|flood PORT [n]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const uint16_t port = static_cast<uint16_t>(atoi(argv[2]));
  int result = 2;
  if (mode == "latency") {
    result = Latency(port, argc > 3 ? atoi(argv[3]) : 2000);
  } else if (mode == "push") {
    result = Push(port, argc > 3 ? atoi(argv[3]) : 200);
  } else if (mode == "flood") {
    result = Flood(port, argc > 3 ? atoll(argv[3]) : 1000000);
  }
  fflush(stdout);
  return result;
}
