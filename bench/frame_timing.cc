#include "bench/frame_timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench/bench_clock.h"
#include "bench/plugin_steps.h"
#include "bench/proc_stats.h"

namespace bench {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<double> TimeFrames(FrameSink& sink, BenchModule& module, int frames, int pauseMs,
                               const std::function<void(int64_t sentNs)>& each) {
  std::vector<double> latency;
  if (!ModuleReady(sink, module)) return latency;
  const int warmup = frames / 10;
  for (int i = 0; i < warmup + frames; ++i) {
    int64_t n = sink.stateSets;
    sink.wakeAtStateSets = n + 1;
    std::string frame = FrameFor(static_cast<uint8_t>(n % 256));
    if (pauseMs > 0) {
      if (!module.Send(frame.substr(0, 15))) break;
      std::this_thread::sleep_for(milliseconds(pauseMs));
      frame = frame.substr(15);
    }
    int64_t sent = NowNs();
    if (!module.Send(frame) || !sink.WaitFor([&] { return sink.stateSets > n; })) break;
    if (i < warmup) continue;
    latency.push_back(static_cast<double>(sink.lastStateNs - sent) / 1e3);
    if (each) each(sent);
  }
  return latency;
}

std::vector<double> TimeChanges(FrameSink& sink, BenchModule& module, int changes, bool push) {
  std::vector<double> latency;
  const int warmup = changes / 10;
  for (int i = 0; i < warmup + changes; ++i) {
    std::this_thread::sleep_for(milliseconds(push ? 1 : 5 + std::rand() % 130));
    const int mask = (i % 2 == 0) ? 0x01 : 0x00;
    module.answerMask = mask;
    const int64_t changed = NowNs();
    if (push && !module.Send(FrameFor(static_cast<uint8_t>(mask)))) break;
    sink.wakeAtStateSets = sink.stateSets + 1;
    if (!sink.WaitFor([&] { return sink.lastState == mask; })) break;
    if (i >= warmup) latency.push_back(static_cast<double>(sink.lastStateNs - changed) / 1e3);
  }
  return latency;
}

bool Flood(FrameSink& sink, BenchModule& module, int64_t frames, const std::string& self,
           FloodFigures* figures) {
  auto privateBytes = [&self] { return self.empty() ? -1 : PrivateBytes(self); };
  // Warm up, so that "before" already holds what any first frame allocates.
  for (int i = 0; i < 1000; ++i) {
    if (!OneFrame(sink, module)) return false;
  }
  // 64 KiB of frames whose masks count 0..255 over and over.
  std::string pattern;
  for (int mask = 0; mask < 256; ++mask) pattern += FrameFor(static_cast<uint8_t>(mask));
  std::string chunk;
  for (int i = 0; i < 16; ++i) chunk += pattern;
  const int64_t chunkFrames = static_cast<int64_t>(chunk.size() / 16);
  // The sender thread exists before the first reading, so that its own stack
  // and heap are not counted as growth.
  std::atomic<bool> go{false};
  std::thread sender([&] {
    while (!go) std::this_thread::sleep_for(milliseconds(1));
    for (int64_t sent = 0; sent < frames; sent += chunkFrames) {
      int64_t n = std::min(chunkFrames, frames - sent);
      if (!module.SendBytes(chunk.data(), static_cast<int>(n * 16))) break;
    }
  });
  std::this_thread::sleep_for(milliseconds(50));
  sink.stateSets = 0;
  sink.stateOutOfOrder = 0;
  // Memory is read before, half-way and at the end: a leak grows in the
  // second half as in the first, warming up does not.
  figures->privateBefore = privateBytes();
  int64_t start = NowNs();
  go = true;
  for (int64_t goal : {frames / 2, frames}) {
    sink.wakeAtStateSets = goal;
    // Waits until goal frames are taken, or nothing has moved for 10 s.
    int64_t seen = -1;
    while (sink.stateSets < goal && sink.stateSets != seen) {
      seen = sink.stateSets;
      sink.WaitFor([&] { return sink.stateSets >= goal; }, seconds(10));
    }
    if (goal < frames) figures->privateHalf = privateBytes();
  }
  int64_t end = sink.lastStateNs;
  figures->privateAfter = privateBytes();
  sender.join();
  figures->taken = sink.stateSets;
  figures->lost = frames - figures->taken + sink.stateOutOfOrder;
  figures->framesPerS = static_cast<double>(figures->taken) / ((end - start) / 1e9);
  return true;
}

}  // namespace bench
