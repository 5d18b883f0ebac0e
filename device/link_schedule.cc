#include "device/link_schedule.h"
#include "common/atomic.h"

#include <algorithm>
#include <climits>

namespace {

// keepalivePending += n when it is 0 or more, as one atomic step, so that the
// receive thread's reset to -1 is never lost between test and add. With cap
// the new value stops there. Returns the new value, or -1 when it was -1.
int32_t AddToPending(Atomic<int32_t>& pending, uint64_t n, int32_t cap) {
  int32_t value = pending.load();
  int32_t next;
  do {
    if (value < 0) return -1;
    next = static_cast<int32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(value) + n, static_cast<uint64_t>(cap)));
    next = std::max(next, value);  // never counts back
  } while (next != value && !pending.compare_exchange_weak(value, next));
  return next;
}

}  // namespace

LinkSchedule::LinkSchedule(int32_t keepalivePeriodMs, int64_t startUs) : startUs_(startUs) {
  SetKeepalivePeriod(keepalivePeriodMs);
}

void LinkSchedule::SetKeepalivePeriod(int32_t keepalivePeriodMs) {
  keepaliveOn_ = keepalivePeriodMs > 0;
  periodTicks_ = keepalivePeriodMs > 0 ? keepalivePeriodMs / kTickMs : 0;
  everyRequestLoud_ = EveryRequestLoud(keepalivePeriodMs);
}

uint64_t LinkSchedule::CatchUp(int64_t nowUs, bool connected, Atomic<int32_t>& pending) {
  if (nowUs < startUs_) return 0;
  uint64_t elapsed = static_cast<uint64_t>((nowUs - startUs_) / kTickUs);
  if (elapsed <= done_) return 0;
  // The process did not run in the time past the tick this thread waited
  // for: a reply's time-out does not count that time, whichever of the
  // receive thread and this one runs first after it.
  const bool lateWake = connected && workTick_ != kNoTick && elapsed > workTick_ + kLateWakeTicks;
  uint64_t quietEnd = std::min(elapsed, workTick_ - 1);
  if (quietEnd > done_) CountQuiet(quietEnd - done_, connected, pending);
  if (elapsed == done_) return 0;
  uint64_t late = elapsed - done_;
  batchLeft_ = 0;
  requestInBatch_ = requestHeldBack_ = false;
  if (late > kPauseTicks) {
    CountQuiet(late - 1, connected, pending);
  } else {
    batchLeft_ = late;
    holdReplyAge_ = lateWake;
  }
  if (lateWake) {
    // The outstanding request's age counts from the wake.
    int32_t value = pending.load();
    while (value > 0 && !pending.compare_exchange_weak(value, 0)) {
    }
  }
  return late > kPauseTicks ? 1 : late;
}

void LinkSchedule::CountQuiet(uint64_t n, bool connected, Atomic<int32_t>& pending) {
  uint32_t before = count;
  count += static_cast<uint32_t>(n);  // the counter is 32 bits and wraps
  done_ += n;
  if (!connected) {
    // A multiple of 1000 that the counted ticks passed is owed to the next
    // tick; one that the next tick reaches is its own.
    if (n >= kReconnectEveryTicks ||
        before / kReconnectEveryTicks != count / kReconnectEveryTicks || count < before) {
      reconnectOwed_ = true;
    }
    return;
  }
  int32_t value = pending.load();
  AddToPending(pending, n, value < kReplyTimeoutTicks ? kReplyTimeoutTicks - 1 : INT32_MAX);
  if (keepaliveOn_) {
    int32_t cap = std::max(periodTicks_ - 1, 0);
    uint64_t next = static_cast<uint64_t>(sinceSend) + n;
    sinceSend = sinceSend >= cap ? sinceSend : static_cast<int32_t>(std::min<uint64_t>(next, cap));
  }
}

LinkSchedule::Work LinkSchedule::Tick(bool connected, Atomic<int32_t>& pending,
                                      bool replyMayBeWaiting) {
  Work work;
  ++done_;
  ++count;
  // A tick outside a batch of missed ticks is a batch of its own.
  const bool inBatch = batchLeft_ > 0;
  if (!inBatch) requestInBatch_ = requestHeldBack_ = holdReplyAge_ = false;
  const bool lastOfBatch = inBatch && --batchLeft_ == 0;
  if (!connected) {
    if (lastOfBatch) holdReplyAge_ = false;
    work.reconnect = count % kReconnectEveryTicks == 0 || reconnectOwed_;
    reconnectOwed_ = false;
    return work;
  }
  reconnectOwed_ = false;
  const int32_t cap = replyMayBeWaiting ? kReplyTimeoutTicks - 1 : INT32_MAX;
  // The missed ticks of a late wake are no part of a reply's age; the last
  // of them is the wake's own.
  const bool ageHeld = holdReplyAge_ && inBatch && !lastOfBatch;
  work.replyTimedOut = !ageHeld && AddToPending(pending, 1, cap) == kReplyTimeoutTicks;
  if (keepaliveOn_) {
    ++sinceSend;
    work.keepalive = sinceSend >= periodTicks_;
  }
  if (work.replyTimedOut) {
    // Nothing goes out on the link just dropped; the period runs on from
    // here, so that the next link's requests keep their tick numbers.
    if (work.keepalive) sinceSend = 0;
    work.keepalive = false;
  } else if (work.keepalive && requestInBatch_) {
    // A second request in one batch of missed ticks is held back.
    sinceSend = 0;
    work.keepalive = false;
    requestHeldBack_ = true;
  } else if (work.keepalive) {
    sinceSend = 0;
    requestInBatch_ = inBatch;
    work.loud = everyRequestLoud_ || count / kLoudEveryTicks != loudSpan_;
    if (work.loud) loudSpan_ = count / kLoudEveryTicks;
  } else {
    work.queue = true;
  }
  if (lastOfBatch) holdReplyAge_ = false;
  if (lastOfBatch) {
    // The period after a batch that held a request back starts now.
    if (requestHeldBack_ && keepaliveOn_) sinceSend = 0;
    requestInBatch_ = requestHeldBack_ = false;
  }
  return work;
}

uint64_t LinkSchedule::TicksUntilWork(bool connected, int32_t pending, bool queued) const {
  if (!connected) {
    if (reconnectOwed_) return 1;
    return kReconnectEveryTicks - count % kReconnectEveryTicks;
  }
  uint64_t ticks = kNoTick;
  if (queued) ticks = 1;
  if (pending >= 0 && pending < kReplyTimeoutTicks) {
    ticks = std::min<uint64_t>(ticks, static_cast<uint64_t>(kReplyTimeoutTicks - pending));
  }
  if (keepaliveOn_) {
    ticks = std::min<uint64_t>(ticks, static_cast<uint64_t>(std::max(periodTicks_ - sinceSend, 1)));
  }
  return ticks;
}

int64_t LinkSchedule::NextDueUs(bool connected, int32_t pending, bool queued) {
  uint64_t ticks = TicksUntilWork(connected, pending, queued);
  if (ticks == kNoTick) {
    workTick_ = kNoTick;
    return INT64_MAX;
  }
  workTick_ = done_ + ticks;
  return DueUs(workTick_);
}
