// The simulation's kernel: cooperative threads (fibers) of which exactly one
// runs at a time, a virtual clock in microseconds, one seeded random source
// for every choice, and a trace of every step. Every call of the product
// into the OS seam is a point where the kernel may run another ready
// thread, so that one seed replays one order of the threads exactly and
// many seeds explore many orders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// xoshiro256** seeded by splitmix64: small, fast, and the same on every
// machine.
class Random {
 public:
  explicit Random(uint64_t seed = 1);
  uint64_t Next();
  // 0 .. n-1; 0 for n == 0.
  uint64_t Below(uint64_t n);
  // lo .. hi, both included.
  int64_t Between(int64_t lo, int64_t hi);
  bool Chance(double p);

 private:
  uint64_t s_[4];
};

class Fiber;

// Something a fiber can wait for: an event, a mutex's release, a socket's
// completion, a message queue.
class Waitable {
 public:
  virtual ~Waitable();
  virtual bool Signalled() const = 0;
  // Makes every fiber waiting on this ready to run (it then looks again).
  void Notify();

 private:
  friend class Kernel;
  std::vector<Fiber*> waiters_;
};

// A fiber's part in the world: a thread of the plugin's process (the host's
// and the plugin's own, all stopped by a pause) or of the world around it.
enum class Side { kProcess, kWorld };

class Kernel {
 public:
  static constexpr int64_t kNever = INT64_MAX;
  // Windows ends a timed wait on the system timer's grid.
  static constexpr int64_t kTimerGridUs = 15625;

  // Runs proc(arg) on a new fiber; its id (never 0, never reused).
  uint32_t Spawn(const std::string& name, Side side, std::function<void()> body);
  // A scheduling point: the seed picks which ready fiber runs next (maybe
  // this one). A no-op outside any fiber.
  void Yield(const char* what);
  // Waits for one of ws (count of them) to be signalled or for deadlineUs:
  // the index of one signalled, or -1 when the deadline came first. Looks
  // first: a signalled one returns at once. A timed wait of a process fiber
  // ends on the timer grid, and late by the load's lateness.
  int Block(Waitable* const* ws, int count, int64_t deadlineUs, const char* what);
  // Sleeps the current fiber until atUs (no grid: for the world's fibers and
  // the host's scripted pauses).
  void SleepUntil(int64_t atUs, const char* what);
  // Calls fn at atUs on the kernel's own stack: the world's events (bytes
  // arriving, a reply). fn must not block.
  void At(int64_t atUs, std::function<void()> fn);
  // Runs fn in fiber's context the next time it is scheduled, as Windows
  // completes a thread's overlapped I/O in that thread (an APC): also while
  // it waits. fn must not block.
  void QueueApc(uint32_t fiber, std::function<void()> fn);
  // Called with the fiber's id when it ends (its pending I/O is cancelled).
  void OnFiberEnd(std::function<void(uint32_t)> fn) { fiberEnd_.push_back(std::move(fn)); }

  // Runs until endUs or a failure; false on a failure.
  bool Run(int64_t endUs);
  // Stops the run: an invariant broke. The first failure is kept.
  void Fail(const std::string& what);
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }

  int64_t Now() const { return now_; }
  uint32_t Current() const;  // 0 outside any fiber
  const std::string& CurrentName() const;
  // The calling thread's last error, one per thread as Windows keeps it
  // (GetLastError and WSAGetLastError read the same value).
  int LastError() const;
  void SetLastError(int error);
  Random& Rng() { return rng_; }

  // The process stands still from now until untilUs: none of its fibers
  // runs, while the world's go on.
  void Pause(int64_t untilUs);
  // How late a timed wait of the process may end beyond the grid: each
  // wait adds 0 .. lateMaxUs with chance lateChance.
  void SetLateness(double lateChance, int64_t lateMaxUs) {
    lateChance_ = lateChance;
    lateMaxUs_ = lateMaxUs;
  }
  // The most time one live fiber named name spent between fromUs and toUs
  // past the end its timed waits were due (on the grid), that is, kept off
  // the CPU by the load's lateness: the span of a wait still overdue counts.
  int64_t MostLateUs(const std::string& name, int64_t fromUs, int64_t toUs) const;

  // The trace: every step, hashed as it goes; kept whole only when asked,
  // else its last lines.
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void KeepWholeTrace(FILE* out) { traceOut_ = out; }
  uint64_t TraceHash() const { return hash_; }
  std::vector<std::string> TraceTail() const;
  // The same line by line, without allocating: for a crash's report.
  size_t TraceTailSize() const { return tail_.size(); }
  const std::string& TraceTailLine(size_t i) const { return tail_[(tailAt_ + i) % tail_.size()]; }

 private:
  struct Timer {
    int64_t at;
    uint64_t seq;
    std::function<void()> fn;
  };
  void SwitchToScheduler();
  void Wake(Fiber* fiber);
  void Unwait(Fiber* fiber);
  bool Runnable(const Fiber* fiber) const;
  Fiber* Find(uint32_t id) const;
  static void Entry(unsigned lo, unsigned hi);

  int64_t now_ = 0;
  Random rng_;
  std::vector<Fiber*> fibers_;
  Fiber* current_ = nullptr;
  std::vector<Timer> timers_;  // a heap on (at, seq)
  uint64_t timerSeq_ = 0;
  uint32_t nextId_ = 1;
  int64_t pausedUntil_ = 0;
  double lateChance_ = 0;
  int64_t lateMaxUs_ = 0;
  std::string failure_;
  std::vector<std::function<void(uint32_t)>> fiberEnd_;
  uint64_t hash_ = 1469598103934665603ull;
  FILE* traceOut_ = nullptr;
  std::vector<std::string> tail_;
  size_t tailAt_ = 0;
  void* schedulerContext_ = nullptr;
  // The scheduler's own stack, for AddressSanitizer's view of the switches.
  const void* schedulerStack_ = nullptr;
  size_t schedulerStackSize_ = 0;
  friend class Waitable;
};

// The one kernel of this process (a seed runs in a process of its own).
Kernel& K();
void ResetKernel(uint64_t seed);

}  // namespace sim
