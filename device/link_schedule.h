// The timing of the link protocol as plain code: no threads, sockets or
// sleeps. Tick n of a run is due at start + n x 20 ms; the supervisor thread
// asks which ticks are due at the time it reads, runs them, and sleeps until
// the next tick at which anything can happen.
//
// The protocol counts in ticks: a keepalive every keepalivePeriodMs / 20
// connected ticks, a reply time-out 150 connected ticks after the
// keepalive, a reconnect whenever the tick counter reaches a multiple of 1000
// while the link is down. Ticks in which nothing is due are counted in one
// step instead of being run; after a pause (the machine asleep, the host
// stopped in a debugger) the ticks that passed are counted, but at most one
// keepalive, one reply time-out and one reconnect come out of it.
//
// A request is loud when it is the first since the tick counter passed a
// multiple of 500 ticks: at the default period (500 ticks) and longer ones
// every request is, at a shorter one only about one in 500 ticks. Only loud
// requests and their unchanged answers are logged and published, so a short
// period tells the host no more than the default one does.
#pragma once

#include "common/atomic.h"

#include <cstdint>

class LinkSchedule {
 public:
  static constexpr int64_t kTickUs = 20000;
  static constexpr int32_t kTickMs = 20;
  static constexpr int32_t kReplyTimeoutTicks = 150;
  static constexpr uint32_t kReconnectEveryTicks = 1000;
  static constexpr uint32_t kLoudEveryTicks = 500;
  // A wake this many ticks after a due tick is a pause, not a late wake. A
  // late wake runs each tick it missed with its own number, but sends at
  // most one request: the ones it missed beside it never go out in a burst,
  // and the next request comes a whole period after the batch.
  static constexpr uint64_t kPauseTicks = 50;
  // A wake more than this many ticks after the tick it waited for is late:
  // the process did not run in between (paused, or the machine asleep), and
  // a request awaiting its reply counts its age from the wake.
  static constexpr uint64_t kLateWakeTicks = 2;
  static constexpr uint64_t kNoTick = UINT64_MAX;

  // What one tick asks of the supervisor, in this order.
  struct Work {
    bool reconnect = false;      // "Device: reconnect", then connect
    bool replyTimedOut = false;  // "Device: no reply for keepalive msg", close
    bool keepalive = false;      // "Keepalive, counter = %u", send it
    bool queue = false;          // connected and no keepalive: send a queued message
    bool loud = false;           // the keepalive is logged, and its answer told
  };

  // Whether every request of this period is loud (500 ticks or more, or no
  // keepalive at all).
  static bool EveryRequestLoud(int32_t keepalivePeriodMs) {
    return keepalivePeriodMs <= 0 ||
           static_cast<uint32_t>(keepalivePeriodMs / kTickMs) >= kLoudEveryTicks;
  }
  // A request went out: the reply count starts, unless an earlier request is
  // still unanswered, whose count goes on (the link is dropped 150 ticks
  // after the oldest unanswered request, whatever the period).
  static void RequestSent(Atomic<int32_t>& pending) {
    int32_t none = -1;
    pending.compare_exchange_strong(none, 0);
  }

  // startUs is when tick 0 was.
  LinkSchedule(int32_t keepalivePeriodMs, int64_t startUs);

  // The ticks due by nowUs: counts the ones in which nothing was due and
  // returns how many are to be run one by one with Tick (0: none yet). After
  // a pause only the last is left to run. connected and pending are the
  // link as it was since the last call.
  uint64_t CatchUp(int64_t nowUs, bool connected, Atomic<int32_t>& pending);
  // Runs the next tick: counts it and says what is due. pending is the
  // Device's keepalivePending, which the receive thread resets on its own.
  // replyMayBeWaiting: bytes of the module have arrived and are not read
  // yet, so a reply time-out due now waits for them (a tick at a time). A
  // tick that times the reply out sends nothing on the closed link.
  Work Tick(bool connected, Atomic<int32_t>& pending, bool replyMayBeWaiting = false);
  // A queued message went out: the keepalive period starts again.
  void MessageSent() { sinceSend = 0; }
  // A new period between requests, from the next request on.
  void SetKeepalivePeriod(int32_t keepalivePeriodMs);
  // When the next tick with anything to do is due, given the link as it is
  // now; INT64_MAX when nothing will be (link up, no keepalive, no reply
  // awaited, nothing queued). Wakes for less are never needed: a link that
  // goes down wakes the supervisor, and CatchUp counts the ticks before.
  int64_t NextDueUs(bool connected, int32_t pending, bool queued);

  int64_t DueUs(uint64_t tick) const { return startUs_ + static_cast<int64_t>(tick) * kTickUs; }

  // The counters of the protocol. count: every tick run while the link work
  // is on; sinceSend: connected ticks since the last message went out.
  uint32_t count = 0;
  int32_t sinceSend = 0;

 private:
  // Counts n ticks in which the link stayed as it was and nothing was run;
  // an event that would have fallen in them is left due at the next tick.
  void CountQuiet(uint64_t n, bool connected, Atomic<int32_t>& pending);
  uint64_t TicksUntilWork(bool connected, int32_t pending, bool queued) const;

  const int64_t startUs_;
  bool keepaliveOn_ = false;
  int32_t periodTicks_ = 0;
  bool everyRequestLoud_ = true;
  uint64_t done_ = 0;           // ticks run or counted
  uint64_t workTick_ = 1;       // the next tick that may have work, by NextDueUs
  bool reconnectOwed_ = false;  // a pause passed a multiple of 1000 while down
  uint32_t loudSpan_ = 0;       // count / 500 at the last loud request
  // The ticks of the last CatchUp still to run, whether one of them sent a
  // request, and whether another was held back.
  uint64_t batchLeft_ = 0;
  bool requestInBatch_ = false;
  bool requestHeldBack_ = false;
  // The batch is a late wake's: its ticks but the last add nothing to the
  // reply's age.
  bool holdReplyAge_ = false;
};
