/*
 * Runs fibers one at a time on a virtual clock. Run loops on its own stack: it picks a runnable
 * fiber with the seeded random source and switches to it, and control comes back through
 * SwitchToScheduler from Yield, Block, SleepUntil, Fail or the fiber's end. Only when no fiber can
 * run does the clock jump to the next timer or deadline. Notify merely marks blocked fibers ready;
 * Block then looks at its Waitables again. The first Fail ends the run.
 */
#include "os/sim/kernel.h"

#include <ucontext.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>

// AddressSanitizer follows the switches between the fibers' stacks when told
// of them; without it these are nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SIM_START_SWITCH(save, bottom, size) __sanitizer_start_switch_fiber(save, bottom, size)
#define SIM_FINISH_SWITCH(save, bottom, size) __sanitizer_finish_switch_fiber(save, bottom, size)
#else
#define SIM_START_SWITCH(save, bottom, size) ((void)(save), (void)(bottom), (void)(size))
#define SIM_FINISH_SWITCH(save, bottom, size) ((void)(save), (void)(bottom), (void)(size))
#endif

namespace sim {

namespace {

constexpr size_t kStackBytes = 256 * 1024;
// Scheduling points of one fiber, or of all, without the clock moving: a
// thread that spins rather than waits.
constexpr uint64_t kMostYieldsAtOneInstant = 2000000;
constexpr size_t kTraceTailLines = 80;

uint64_t SplitMix(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// The four words come from different counter values through a one-to-one mix, so they differ and
// cannot all be zero, a state the generator would never leave.
Random::Random(uint64_t seed) {
  for (uint64_t& s : s_) s = SplitMix(&seed);
}

uint64_t Random::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

uint64_t Random::Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }

int64_t Random::Between(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
}

// The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so p = 0 never
// holds and p = 1 always does. A number is drawn either way.
bool Random::Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }

enum class FiberState { kReady, kBlocked, kDone };

class Fiber {
 public:
  uint32_t id;
  std::string name;
  Side side;
  std::function<void()> body;
  ucontext_t context;
  std::unique_ptr<char[]> stack;
  FiberState state = FiberState::kReady;
  int64_t wakeAt = Kernel::kNever;
  bool timedOut = false;
  // Mirrors Waitable::waiters_: whichever side goes first uses its list to remove itself from the
  // other.
  std::vector<Waitable*> waitingOn;
  uint64_t yieldsAtInstant = 0;
  int64_t instant = -1;
  std::vector<std::function<void()>> apcs;
  int lastError = 0;
  // A timed wait made late: when it was due on the grid, and the last spans
  // it overslept (due, woke), for Kernel::MostLateUs.
  int64_t lateFrom = Kernel::kNever;
  std::vector<std::pair<int64_t, int64_t>> late;
};

// A fiber still waiting on this is not woken; it only forgets the pointer, so that Unwait does not
// later touch freed memory.
Waitable::~Waitable() {
  for (Fiber* f : waiters_) {
    auto& on = f->waitingOn;
    on.erase(std::remove(on.begin(), on.end(), this), on.end());
  }
}

void Waitable::Notify() {
  for (Fiber* f : waiters_) {
    if (f->state == FiberState::kBlocked) f->state = FiberState::kReady;
  }
}

namespace {
std::unique_ptr<Kernel> kernel;
}

Kernel& K() {
  if (!kernel) kernel.reset(new Kernel());
  return *kernel;
}

void ResetKernel(uint64_t seed) {
  kernel.reset(new Kernel());
  kernel->Rng() = Random(seed);
}

uint32_t Kernel::Spawn(const std::string& name, Side side, std::function<void()> body) {
  Fiber* f = new Fiber();
  f->id = nextId_++;
  f->name = name;
  f->side = side;
  f->body = std::move(body);
  f->stack.reset(new char[kStackBytes]);
  getcontext(&f->context);
  f->context.uc_stack.ss_sp = f->stack.get();
  f->context.uc_stack.ss_size = kStackBytes;
  f->context.uc_link = nullptr;
  // makecontext passes int arguments, so the pointer goes as two 32-bit halves that Entry joins:
  // 0x7f1234567890 becomes lo 0x34567890 and hi 0x7f12.
  const uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->context, reinterpret_cast<void (*)()>(&Kernel::Entry), 2,
              static_cast<unsigned>(p & 0xFFFFFFFFu), static_cast<unsigned>(uint64_t{p} >> 32));
  fibers_.push_back(f);
  Trace("spawn T%u %s", f->id, name.c_str());
  return f->id;
}

void Kernel::Entry(unsigned lo, unsigned hi) {
  Fiber* f = reinterpret_cast<Fiber*>(static_cast<uintptr_t>(uint64_t{hi} << 32 | lo));
  // Where the scheduler's stack is, for the switches back to it.
  Kernel& k = K();
  SIM_FINISH_SWITCH(nullptr, &k.schedulerStack_, &k.schedulerStackSize_);
  f->body();
  f->state = FiberState::kDone;
  K().SwitchToScheduler();
}

// The caller sets the fiber's state first, since Run decides by it whether to pick the fiber
// again. Returns when Run next switches to this fiber; for an ended one it does not return.
void Kernel::SwitchToScheduler() {
  Fiber* f = current_;
  void* fake = nullptr;
  // A fiber that has ended never comes back: its stack is given up.
  SIM_START_SWITCH(f->state == FiberState::kDone ? nullptr : &fake, schedulerStack_,
                   schedulerStackSize_);
  swapcontext(&f->context, static_cast<ucontext_t*>(schedulerContext_));
  SIM_FINISH_SWITCH(fake, nullptr, nullptr);
}

uint32_t Kernel::Current() const { return current_ != nullptr ? current_->id : 0; }

const std::string& Kernel::CurrentName() const {
  static const std::string none = "-";
  return current_ != nullptr ? current_->name : none;
}

int Kernel::LastError() const { return current_ != nullptr ? current_->lastError : 0; }

void Kernel::SetLastError(int error) {
  if (current_ != nullptr) current_->lastError = error;
}

void Kernel::Yield(const char* what) {
  Fiber* f = current_;
  if (f == nullptr) return;
  if (f->instant != now_) {
    f->instant = now_;
    f->yieldsAtInstant = 0;
  }
  if (++f->yieldsAtInstant > kMostYieldsAtOneInstant) {
    Fail("T" + std::to_string(f->id) + " " + f->name + " spins: " + what);
  }
  Trace("%s", what);
  SwitchToScheduler();
}

int Kernel::Block(Waitable* const* ws, int count, int64_t deadlineUs, const char* what) {
  Fiber* f = current_;
  if (f == nullptr) {
    Fail(std::string("a wait outside any thread: ") + what);
    return -1;
  }
  int64_t wakeAt = deadlineUs, due = kNever;
  if (deadlineUs != kNever && f->side == Side::kProcess) {
    // Rounds up to the grid: 20000 gives (20000 + 15624) / 15625 = 2, so 31250; 31250 itself
    // stays.
    wakeAt = (deadlineUs + kTimerGridUs - 1) / kTimerGridUs * kTimerGridUs;
    if (lateMaxUs_ > 0 && rng_.Chance(lateChance_)) {
      due = wakeAt;
      wakeAt += rng_.Between(1, lateMaxUs_);
    }
  }
  // A wait whose time is up already only looks.
  if (deadlineUs != kNever && deadlineUs <= now_) wakeAt = now_, due = kNever;
  for (;;) {
    for (int i = 0; i < count; ++i) {
      // The lowest index wins when several are signalled. Null entries are skipped but keep their
      // place in the numbering.
      if (ws[i] != nullptr && ws[i]->Signalled()) return i;
    }
    if (deadlineUs != kNever && now_ >= wakeAt) return -1;
    f->waitingOn.clear();
    for (int i = 0; i < count; ++i) {
      if (ws[i] == nullptr) continue;
      ws[i]->waiters_.push_back(f);
      f->waitingOn.push_back(ws[i]);
    }
    f->state = FiberState::kBlocked;
    f->wakeAt = wakeAt;
    f->timedOut = false;
    // Waiting is not spinning. Fibers that keep waking one another at one instant are caught by
    // Run's own count instead.
    f->yieldsAtInstant = 0;
    Trace("wait %s", what);
    f->lateFrom = due;
    SwitchToScheduler();
    // Leaves the lists before looking again, as the loop registers anew; otherwise entries would
    // pile up, and a Waitable could hold a fiber no longer waiting on it.
    Unwait(f);
    f->wakeAt = kNever;
    if (f->lateFrom != kNever && now_ > f->lateFrom) {
      if (f->late.size() == 8) f->late.erase(f->late.begin());
      f->late.emplace_back(f->lateFrom, now_);
      due = now_;  // a wait that goes on oversleeps from here
    }
    f->lateFrom = kNever;
    if (Failed()) return -1;
    // Set by Run when the deadline passed with the fiber still blocked. After a Notify the loop
    // looks again instead, as another fiber may have taken what was signalled.
    if (f->timedOut) {
      Trace("woke %s: time", what);
      return -1;
    }
  }
}

void Kernel::Unwait(Fiber* f) {
  for (Waitable* w : f->waitingOn) {
    auto& list = w->waiters_;
    list.erase(std::remove(list.begin(), list.end(), f), list.end());
  }
  f->waitingOn.clear();
}

void Kernel::SleepUntil(int64_t atUs, const char* what) {
  Fiber* f = current_;
  if (f == nullptr) return;
  f->state = FiberState::kBlocked;
  f->wakeAt = atUs;
  f->timedOut = false;
  Trace("sleep %s", what);
  SwitchToScheduler();
  f->wakeAt = kNever;
}

void Kernel::At(int64_t atUs, std::function<void()> fn) {
  // A time already past becomes now. seq breaks ties, so timers for one instant run in the order
  // they were added.
  timers_.push_back(Timer{std::max(atUs, now_), timerSeq_++, std::move(fn)});
  std::push_heap(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    return a.at != b.at ? a.at > b.at : a.seq > b.seq;
  });
}

void Kernel::Pause(int64_t untilUs) {
  pausedUntil_ = std::max(pausedUntil_, untilUs);
  Trace("process paused until %lld", static_cast<long long>(untilUs));
}

bool Kernel::Runnable(const Fiber* f) const {
  const bool apc = f->state == FiberState::kBlocked && !f->apcs.empty();
  return (f->state == FiberState::kReady || apc) &&
         !(f->side == Side::kProcess && now_ < pausedUntil_);
}

int64_t Kernel::MostLateUs(const std::string& name, int64_t fromUs, int64_t toUs) const {
  auto overlap = [&](int64_t a, int64_t b) {
    // Clips a span to the window: 90 to 130 within 100 to 120 gives 20, and a span outside it
    // gives 0.
    return std::max<int64_t>(0, std::min(b, toUs) - std::max(a, fromUs));
  };
  int64_t most = 0;
  for (const Fiber* f : fibers_) {
    if (f->state == FiberState::kDone || f->name != name) continue;
    int64_t late = f->lateFrom != kNever ? overlap(f->lateFrom, now_) : 0;
    for (const auto& [due, woke] : f->late) late += overlap(due, woke);
    most = std::max(most, late);
  }
  return most;
}

Fiber* Kernel::Find(uint32_t id) const {
  for (Fiber* f : fibers_) {
    if (f->id == id) return f;
  }
  return nullptr;
}

void Kernel::QueueApc(uint32_t fiber, std::function<void()> fn) {
  Fiber* f = Find(fiber);
  // An ended fiber is never scheduled again, so fn runs at once instead of being lost.
  if (f == nullptr || f->state == FiberState::kDone) {
    fn();
    return;
  }
  f->apcs.push_back(std::move(fn));
}

bool Kernel::Run(int64_t endUs) {
  // The context lives in this stack frame, so schedulerContext_ is valid only during Run and is
  // cleared at the end; Fail checks it before switching.
  ucontext_t scheduler;
  schedulerContext_ = &scheduler;
  uint64_t stepsAtInstant = 0;
  int64_t instant = now_;
  std::vector<Fiber*> ready;
  auto later = [](const Timer& a, const Timer& b) {
    return a.at != b.at ? a.at > b.at : a.seq > b.seq;
  };
  while (!Failed()) {
    ready.clear();
    for (Fiber* f : fibers_) {
      if (Runnable(f)) ready.push_back(f);
    }
    if (!ready.empty()) {
      if (instant != now_) {
        instant = now_;
        stepsAtInstant = 0;
      }
      if (++stepsAtInstant > 4 * kMostYieldsAtOneInstant) {
        Fail("no progress: the clock stands while threads keep running");
        break;
      }
      Fiber* f = ready[rng_.Below(ready.size())];
      if (!f->apcs.empty()) {
        // Its completions first; a fiber still waiting after them waits on.
        std::vector<std::function<void()>> apcs;
        // Swapped out first, so a completion queued while these run waits for the next turn. They
        // run on this stack with current_ null.
        apcs.swap(f->apcs);
        for (auto& fn : apcs) fn();
        if (f->state != FiberState::kReady) continue;
      }
      current_ = f;
      void* fake = nullptr;
      SIM_START_SWITCH(&fake, f->stack.get(), kStackBytes);
      swapcontext(&scheduler, &f->context);
      SIM_FINISH_SWITCH(fake, nullptr, nullptr);
      current_ = nullptr;
      if (f->state == FiberState::kDone) {
        Trace("end T%u %s", f->id, f->name.c_str());
        // By now the switch has left the fiber's stack, so it can be freed. The Fiber itself stays
        // in fibers_, where Find still meets it as done.
        Unwait(f);
        for (auto& fn : fiberEnd_) fn(f->id);
        f->stack.reset();
        f->body = nullptr;
      }
      continue;
    }
    // Nothing can run, so the clock may jump to the earliest event. A paused process fiber counts
    // from the end of the pause when its own wakeAt is earlier.
    int64_t next = timers_.empty() ? kNever : timers_.front().at;
    for (Fiber* f : fibers_) {
      if (f->state == FiberState::kBlocked && f->wakeAt != kNever) {
        next = std::min(next, f->side == Side::kProcess ? std::max(f->wakeAt, pausedUntil_)
                                                        : f->wakeAt);
      }
      if ((f->state == FiberState::kReady || !f->apcs.empty()) && f->side == Side::kProcess) {
        next = std::min(next, pausedUntil_);  // ready (or a completion for it), but paused
      }
    }
    if (next == kNever) {
      std::string blocked;
      for (Fiber* f : fibers_) {
        if (f->state == FiberState::kBlocked) blocked += " T" + std::to_string(f->id) + " " + f->name;
      }
      if (!blocked.empty()) Fail("deadlock: every thread waits for ever:" + blocked);
      break;
    }
    if (next > endUs) {
      now_ = endUs;
      break;
    }
    now_ = std::max(now_, next);
    while (!timers_.empty() && timers_.front().at <= now_ && !Failed()) {
      std::pop_heap(timers_.begin(), timers_.end(), later);
      // Moved out and popped before the call, because fn may add timers and so change the heap.
      std::function<void()> fn = std::move(timers_.back().fn);
      timers_.pop_back();
      fn();
    }
    // Comes after the timers: a fiber that a timer has just notified is ready, not blocked, so a
    // signal at the very deadline wins over the timeout.
    for (Fiber* f : fibers_) {
      if (f->state == FiberState::kBlocked && f->wakeAt <= now_ &&
          !(f->side == Side::kProcess && now_ < pausedUntil_)) {
        f->timedOut = true;
        f->state = FiberState::kReady;
      }
    }
  }
  schedulerContext_ = nullptr;
  return !Failed();
}

// Called in a fiber, this does not return: Run stops looping and never switches back. From a timer
// or outside Run it returns to its caller.
void Kernel::Fail(const std::string& what) {
  if (!failure_.empty()) return;
  failure_ = what;
  Trace("FAIL %s", what.c_str());
  // A fiber that fails goes back to the scheduler, which stops.
  if (current_ != nullptr && schedulerContext_ != nullptr) {
    current_->state = FiberState::kBlocked;
    SwitchToScheduler();
  }
}

// A line is cut at 511 characters, and the hash covers what is left plus a newline. A value that
// differs between runs, such as a pointer, would change the hash.
void Kernel::Trace(const char* format, ...) {
  char line[512];
  int n = snprintf(line, sizeof line, "%lld.%06lld T%u %s: ", static_cast<long long>(now_ / 1000000),
                   static_cast<long long>(now_ % 1000000), Current(), CurrentName().c_str());
  if (n < 0) n = 0;
  va_list args;
  va_start(args, format);
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  va_end(args);
  for (const char* p = line; *p != '\0'; ++p) {
    hash_ ^= static_cast<unsigned char>(*p);
    hash_ *= 1099511628211ull;
  }
  hash_ ^= '\n';
  hash_ *= 1099511628211ull;
  if (traceOut_ != nullptr) fprintf(traceOut_, "%s\n", line);
  if (tail_.size() < kTraceTailLines) {
    tail_.emplace_back(line);
  } else {
    // Once full, tail_ is a ring and tailAt_ is its oldest line; while it fills, tailAt_ stays 0,
    // so the same index formula reads both in order.
    tail_[tailAt_] = line;
    tailAt_ = (tailAt_ + 1) % kTraceTailLines;
  }
}

std::vector<std::string> Kernel::TraceTail() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < tail_.size(); ++i) out.push_back(tail_[(tailAt_ + i) % tail_.size()]);
  return out;
}

}  // namespace sim

