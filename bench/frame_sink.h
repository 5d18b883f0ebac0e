// What a receiver of the module's frames shows the bench: how many whole
// frames it has taken, the last one's mask and when it came, and a wait for
// them. The bench host (the plugin, seen through its setVariable callback)
// and the reference receiver (the plugin's wait and read without the
// plugin) are both one, so that a row and its reference are timed by the
// same loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace bench {

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Waits until pred holds, re-checked at every Notify and every 10 ms;
  // false after timeout.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Notify();

  // A whole frame of mask taken at nowNs, on the receiving thread: counted,
  // checked against the order the bench sends (mask = count % 256), and
  // told to a waiting bench once wakeAtStateSets is reached.
  void Took(int mask, int64_t nowNs);

  // Written by the receiving thread only.
  std::atomic<int64_t> stateSets{0};
  std::atomic<int64_t> stateOutOfOrder{0};  // values other than stateSets % 256
  std::atomic<int64_t> lastStateNs{0};
  std::atomic<int> lastState{-1};  // the value last taken
  // Frames wake a waiting bench only from this count on, so that a flood
  // does not pay a wake-up per frame.
  std::atomic<int64_t> wakeAtStateSets{0};

 protected:
  // Set before the first wait: WaitFor calls TakeMessages between its
  // looks, without its lock.
  bool takesMessages_ = false;
  virtual void TakeMessages() {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace bench
