// The receive thread's frame counting against the supervisor's resets, on two
// real threads (run under ThreadSanitizer by the native-tsan suite).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "common/host_callbacks.h"
#include "device/device.h"
#include "status/Gpiovoxmirape08.h"

namespace {

// The sender sends byte i as i & 0xFF, so a frame shows where in the stream
// it began. Bytes 0 .. sent - 1 have been handed over completely.
struct Stress {
  Device device;
  StatusReporter reporter{device};
  std::atomic<uint32_t> sent{0};
  std::atomic<bool> done{false};
  std::atomic<int> resetsDone{0};
  std::atomic<int> rangeErrors{0};
  uint32_t current = 0;                               // sender thread only
  std::vector<uint32_t> frameStarts;                  // sender thread only
  int tornFrames = 0;                                 // sender thread only
  std::vector<std::pair<uint32_t, uint32_t>> resets;  // reset thread only

  void CheckRange() {
    int32_t n = reporter.rxCount.load();
    if (n < 0 || n > kReplyFrameSize) ++rangeErrors;
  }
};

Stress* FromContext(HostContext context) {
  return reinterpret_cast<Stress*>(context);
}

int32_t PLUGIN_CALL IgnoreLog(HostContext, const char*) {
  return 0;
}

int32_t PLUGIN_CALL CheckFrame(HostContext context, const char* name, const char*) {
  Stress* s = FromContext(context);
  s->CheckRange();
  if (name != s->reporter.stateVarName) return 0;
  // Runs inside OnRxByte on the sender thread, so rxBuffer is ours to read.
  uint32_t first = s->current - (kReplyFrameSize - 1);
  for (int k = 0; k < kReplyFrameSize; ++k) {
    if (s->reporter.rxBuffer[k] != static_cast<uint8_t>(first + k)) {
      ++s->tornFrames;
      break;
    }
  }
  s->frameStarts.push_back(first);
  return 0;
}

int32_t PLUGIN_CALL IgnoreClear(HostContext context, const char*) {
  FromContext(context)->CheckRange();
  return 0;
}

TEST(RxStress, ResetsNeverLostAndFramesStayWhole) {
  Stress s;
  HostCallbacks saved = hostCallbacks;
  hostCallbacks.context = reinterpret_cast<HostContext>(&s);
  hostCallbacks.log = IgnoreLog;
  hostCallbacks.setVariable = CheckFrame;
  hostCallbacks.clearVariable = IgnoreClear;

  // At least this many bytes, and as many more as it takes for the resets to
  // overlap them: on a busy machine the reset thread may get no time at all
  // while the first bytes go through.
  const uint32_t kBytes = 200000;
  const int kResets = 100;
  std::thread sender([&] {
    for (uint32_t i = 0; i < kBytes || s.resetsDone.load() < kResets; ++i) {
      s.current = i;
      s.reporter.OnRxByte(static_cast<uint8_t>(i), s.device.links);
      s.sent.store(i + 1);
      s.CheckRange();
    }
    s.done = true;
  });
  std::thread resetter([&] {  // the supervisor: every drop it sees resets the frame
    while (!s.done) {
      uint32_t before = s.sent.load();
      s.device.connected = false;
      s.reporter.OnPoll();
      uint32_t after = s.sent.load();
      s.CheckRange();
      s.resets.emplace_back(before, after);
      ++s.resetsDone;
      s.device.connected = true;
      s.reporter.OnPoll();
      // A frame is published only if the link is up when its last byte is in.
      // Every fourth round keeps it up for 300 bytes, so that frames are
      // published however the two threads are scheduled.
      if (s.resetsDone.load() % 4 == 0) {
        while (!s.done && s.sent.load() < after + 300) std::this_thread::yield();
      }
      std::this_thread::yield();
    }
  });
  sender.join();
  resetter.join();
  hostCallbacks = saved;

  EXPECT_EQ(s.rangeErrors.load(), 0);
  EXPECT_EQ(s.tornFrames, 0);
  ASSERT_FALSE(s.frameStarts.empty());
  ASSERT_FALSE(s.resets.empty());
  for (size_t j = 1; j < s.frameStarts.size(); ++j)
    ASSERT_GE(s.frameStarts[j], s.frameStarts[j - 1] + kReplyFrameSize) << "overlapping frames";
  // A frame whose first byte was in before a reset began and whose last byte
  // came after that reset ended has lost the reset.
  size_t r = 0;
  int lost = 0;
  for (uint32_t first : s.frameStarts) {
    uint32_t last = first + kReplyFrameSize - 1;
    while (r < s.resets.size() && s.resets[r].second + 1 <= first) ++r;
    for (size_t k = r; k < s.resets.size() && s.resets[k].first <= last; ++k) {
      if (first < s.resets[k].first && last >= s.resets[k].second + 1) ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
