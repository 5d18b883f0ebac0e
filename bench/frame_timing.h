// The loops that time frames from the module's send to the receiver's take,
// shared by the plugin's rows (the bench host's setVariable) and their
// references (the reference receiver), so that both see the same pace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_module.h"
#include "bench/frame_sink.h"

namespace bench {

// Frames from the send of their last byte to the receiver's take, in
// microseconds, after a tenth as many of warm-up. With pauseMs > 0 the
// first fifteen bytes go out first and the last byte pauseMs later, so
// that only that byte's way is timed; with 0 each frame goes out whole
// as soon as the last one was taken. Empty when the module is not ready.
// each, when given, is called after each timed frame with its send's time.
std::vector<double> TimeFrames(FrameSink& sink, BenchModule& module, int frames, int pauseMs,
                               const std::function<void(int64_t sentNs)>& each = nullptr);

// Input changes, each from the change to the receiver's take of its mask,
// in microseconds, after a tenth as many of warm-up. With push the module
// sends the frame at once, 1 ms after the last one was taken; otherwise the
// plugin's next request brings it (its period), at a random point of it.
std::vector<double> TimeChanges(FrameSink& sink, BenchModule& module, int changes, bool push);

// A flood of frames in 64 KiB sends, as fast as the link takes them, after
// 1000 single frames of warm-up; self (a process id, or empty for none)
// has its private bytes read before, half-way and at the end.
struct FloodFigures {
  int64_t taken = 0;
  int64_t lost = 0;  // missing or out of order
  double framesPerS = 0;
  int64_t privateBefore = -1, privateHalf = -1, privateAfter = -1;  // bytes
};
bool Flood(FrameSink& sink, BenchModule& module, int64_t frames, const std::string& self,
           FloodFigures* figures);

}  // namespace bench
