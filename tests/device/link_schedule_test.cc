// The link's timing as plain code: the schedule driven the way the
// supervisor drives it, against a model of the module, on a clock that the
// test moves. Every figure is exact, and a run of minutes takes microseconds.
#include "device/link_schedule.h"

#include "common/atomic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000;

struct Event {
  std::string what;  // "keepalive", "timeout", "reconnect"
  uint32_t count;
  int64_t atUs;
};

// The supervisor's loop without threads: catch up, run the due ticks, wait
// for the next due instant. The model module answers a keepalive before the
// next tick (unless silent) and takes a reconnect (unless refusing).
struct SupervisorModel {
  explicit SupervisorModel(int32_t periodMs = 10000) : schedule(periodMs, 0) {}

  void Until(int64_t endUs) {
    while (now <= endUs) {
      wakes++;
      for (uint64_t n = schedule.CatchUp(now, connected, pending); n > 0; --n) RunTick();
      int64_t next = schedule.NextDueUs(connected, pending, false);
      if (answers && pending >= 0) pending = -1;  // the reply, after the wait was planned
      if (next == INT64_MAX) return;
      // A timed wait ends on the first timer boundary at or after its due time.
      now = gridUs > 0 ? (next + gridUs - 1) / gridUs * gridUs : next;
      now += lateUs;
    }
  }
  void RunTick() {
    LinkSchedule::Work work = schedule.Tick(connected, pending);
    if (work.reconnect) {
      events.push_back({"reconnect", schedule.count, now});
      connected = accepts;
      if (connected) pending = -1;  // a new link awaits no reply yet
    }
    if (work.replyTimedOut) {
      events.push_back({"timeout", schedule.count, now});
      connected = false;
    }
    if (work.keepalive) {
      events.push_back({"keepalive", schedule.count, now});
      if (work.loud) events.push_back({"loud", schedule.count, now});
      LinkSchedule::RequestSent(pending);
      if (!connected) pending = -1;  // a send on a closed link fails
    }
  }
  std::vector<Event> Of(const std::string& what) const {
    std::vector<Event> found;
    for (const Event& e : events)
      if (e.what == what) found.push_back(e);
    return found;
  }
  std::vector<uint32_t> Counts(const std::string& what) const {
    std::vector<uint32_t> counts;
    for (const Event& e : Of(what)) counts.push_back(e.count);
    return counts;
  }

  LinkSchedule schedule;
  Atomic<int32_t> pending{-1};
  bool connected = true;
  bool answers = true;
  bool accepts = true;
  int64_t now = 0;
  int64_t gridUs = 0;
  int64_t lateUs = 0;
  int wakes = 0;
  std::vector<Event> events;
};

double Seconds(int64_t us) {
  return static_cast<double>(us) / kSecond;
}

TEST(LinkSchedule, TickNumbersOfASilentModuleDroppedAndReconnected) {
  SupervisorModel run;
  run.answers = false;
  run.Until(40 * kSecond);
  EXPECT_EQ(run.Counts("keepalive"), (std::vector<uint32_t>{500, 1350}));
  EXPECT_EQ(run.Counts("timeout"), (std::vector<uint32_t>{650, 1500}));
  EXPECT_EQ(run.Counts("reconnect"), (std::vector<uint32_t>{1000, 2000}));
}

TEST(LinkSchedule, KeepalivePeriodsInTicks) {
  struct Case {
    int32_t periodMs;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {{1, {1, 2, 3}},     {19, {1, 2, 3}}, {20, {1, 2, 3}}, {59, {2, 4, 6}},
                        {100, {5, 10, 15}}, {0, {}},         {-1, {}}};
  for (const Case& c : cases) {
    SupervisorModel run(c.periodMs);
    run.Until(c.counts.empty() ? 60 * kSecond : 6 * 20000 * 3);
    std::vector<uint32_t> counts = run.Counts("keepalive");
    counts.resize(std::min<size_t>(counts.size(), 3));
    EXPECT_EQ(counts, c.counts) << "period " << c.periodMs;
  }
}

TEST(LinkSchedule, AFailedFirstConnectIsRetriedAtTick1000ThenEvery1000) {
  SupervisorModel run;
  run.connected = false;
  run.accepts = false;
  run.Until(61 * kSecond);
  EXPECT_EQ(run.Counts("reconnect"), (std::vector<uint32_t>{1000, 2000, 3000}));
  EXPECT_EQ(run.wakes, 1 + 3) << "the start, and one wake per attempt";
}

// Windows ends every timed wait on its 15.625 ms timer grid: each tick is
// due at a fixed instant, so the lateness of one wait never adds up.
TEST(LinkSchedule, PeriodsHoldWhenEveryWaitEndsOnTheWindowsTimerGrid) {
  SupervisorModel run;
  run.gridUs = 15625;
  run.answers = false;
  run.Until(45 * kSecond);
  std::vector<Event> keepalives = run.Of("keepalive"), timeouts = run.Of("timeout"),
                     reconnects = run.Of("reconnect");
  ASSERT_EQ(keepalives.size(), 2u);
  ASSERT_EQ(reconnects.size(), 2u);
  EXPECT_NEAR(Seconds(keepalives[0].atUs), 10.0, 0.10);
  EXPECT_NEAR(Seconds(timeouts[0].atUs - keepalives[0].atUs), 3.0, 0.03);
  EXPECT_NEAR(Seconds(reconnects[0].atUs), 20.0, 0.20);
  EXPECT_NEAR(Seconds(reconnects[1].atUs - reconnects[0].atUs), 20.0, 0.20);
  // An answering module: 10 s between keepalives, over a long run.
  SupervisorModel answering;
  answering.gridUs = 15625;
  answering.Until(601 * kSecond);
  std::vector<Event> k = answering.Of("keepalive");
  ASSERT_EQ(k.size(), 60u);
  EXPECT_NEAR(Seconds(k.back().atUs - k.front().atUs) / 59, 10.0, 0.10);
}

TEST(LinkSchedule, ALateWakeStillRunsEachTickWithItsOwnNumber) {
  SupervisorModel run(100);
  run.lateUs = 3 * 20000 + 5000;  // every wait ends 3.25 ticks late
  run.Until(2 * kSecond);
  std::vector<uint32_t> counts = run.Counts("keepalive");
  ASSERT_GE(counts.size(), 3u);
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 5 * (i + 1));
}

// A short stand-still (0.95 s at a 100 ms period: 47 ticks): its ticks are
// run with their own numbers, but one request comes out of them, and the
// next a whole period later, never a burst of the requests it missed.
TEST(LinkSchedule, AShortPauseSendsOneRequestNotABurst) {
  SupervisorModel run(100);
  run.Until(kSecond);
  size_t before = run.events.size();
  const int64_t resumedUs = run.now + 950000;
  run.now = resumedUs;
  run.Until(resumedUs + 150000);
  std::vector<Event> sent;
  for (size_t i = before; i < run.events.size(); ++i)
    if (run.events[i].what == "keepalive") sent.push_back(run.events[i]);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].atUs, resumedUs) << "the one request comes at once";
  // A period after the last tick of the batch, which is due within one tick
  // before the wake.
  EXPECT_GT(sent[1].atUs - sent[0].atUs, 4 * 20000) << "and the next a period later";
  EXPECT_LE(sent[1].atUs - sent[0].atUs, 5 * 20000);
}

// A reply that has arrived but is not read yet when its time-out falls due
// (the process stood still while the module answered) is read first: the
// time-out waits a tick at a time, and the reply then ends it.
TEST(LinkSchedule, AReplyTimeOutWaitsForBytesThatHaveArrived) {
  LinkSchedule schedule(10000, 0);
  Atomic<int32_t> pending{-1};
  ASSERT_EQ(schedule.CatchUp(500 * 20000, true, pending), 1u);
  ASSERT_TRUE(schedule.Tick(true, pending).keepalive);
  LinkSchedule::RequestSent(pending);
  for (int tick = 1; tick < LinkSchedule::kReplyTimeoutTicks; ++tick) {
    ASSERT_FALSE(schedule.Tick(true, pending).replyTimedOut) << tick;
  }
  for (int tick = 0; tick < 3; ++tick) {
    LinkSchedule::Work work = schedule.Tick(true, pending, /*replyMayBeWaiting=*/true);
    EXPECT_FALSE(work.replyTimedOut);
    EXPECT_EQ(pending.load(), LinkSchedule::kReplyTimeoutTicks - 1);
    EXPECT_EQ(schedule.NextDueUs(true, pending, false), schedule.DueUs(500 + 151 + tick))
        << "the time-out is looked at again at the next tick";
  }
  EXPECT_TRUE(schedule.Tick(true, pending).replyTimedOut) << "no bytes: the time-out stands";
}

// The process stood still right after a request (30 s, and from a short
// wait: a 100 ms period, a module that answers in 150 ms): the answer came
// while nothing ran, and the wake's tick may come before the receive thread
// has taken it. Late wakes, a batch of missed ticks or a pause, count the
// request's age from the wake: no time-out, whatever runs first.
TEST(LinkSchedule, TimeTheProcessDidNotRunIsNoPartOfAReplysAge) {
  // The pause begins at a tick (the unanswered request went out at tick 5)
  // and lasts: a pause, a long one, and a batch of missed ticks through
  // the tick at which the time-out would have fallen.
  const struct {
    int64_t atTick, pauseUs;
  } cases[] = {{5, 30 * kSecond}, {5, 3500000}, {140, 800000}};
  for (const auto& c : cases) {
    SupervisorModel run(100);
    run.answers = false;
    run.Until(c.atTick * 20000);
    ASSERT_EQ(run.Counts("keepalive").front(), 5u);
    run.now = c.atTick * 20000 + c.pauseUs;
    run.answers = true;  // read after the wake's own ticks
    run.Until(run.now + 5 * kSecond);
    EXPECT_TRUE(run.Counts("timeout").empty()) << c.atTick << " + " << c.pauseUs << " us";
  }
}

// A tick that drops a silent module sends nothing on the closed link, and
// logs no request.
TEST(LinkSchedule, TheTickThatTimesTheReplyOutSendsNothing) {
  // A period of 150 ticks: the keepalive at 300 falls on the time-out of
  // the one at 150.
  SupervisorModel run(150 * 20);
  run.answers = false;
  run.Until(7 * kSecond);
  EXPECT_EQ(run.Counts("timeout"), (std::vector<uint32_t>{300}));
  EXPECT_EQ(run.Counts("keepalive"), (std::vector<uint32_t>{150}));
}

struct PauseCase {
  const char* name;
  bool connected;  // the link as the pause begins
  bool answers;
  int64_t pauseAtUs;
  std::vector<uint32_t> keepalives, timeouts, reconnects;  // counts after the pause
};

// A pause of ten minutes (machine asleep, host in a debugger): the ticks are
// counted, and at most one of each event comes out of it, numbered with the
// tick at which it runs.
TEST(LinkSchedule, APauseCountsItsTicksButLetsAtMostOneOfEachEventOut) {
  // Each pause ends 600 s after it began: at tick 30600 for one that began
  // at 12 s, 30550 for one that began at 11 s.
  const PauseCase cases[] = {
      {"connected and answering", true, true, 12 * kSecond, {30600, 31100}, {}, {}},
      // The keepalive at tick 500 is unanswered: the pause is no part of its
      // age, which counts from the wake's tick (a reply that came during the
      // pause may not have been read yet), so the time-out comes 150 ticks
      // after the wake, whose tick sends the request then due; the reconnect
      // comes at the next multiple of 1000.
      {"connected, reply overdue", true, false, 11 * kSecond, {30550}, {30699}, {31000}},
      {"disconnected", false, false, 12 * kSecond, {}, {}, {30600, 31000}},
  };
  for (const PauseCase& c : cases) {
    SupervisorModel run;
    run.connected = c.connected;
    run.accepts = c.answers;
    run.answers = c.answers;
    run.Until(c.pauseAtUs - 1);
    size_t before = run.events.size();
    run.now = c.pauseAtUs + 600 * kSecond;
    run.Until(run.now + 21 * kSecond);
    SupervisorModel after;  // the events after the pause only
    after.events.assign(run.events.begin() + static_cast<long>(before), run.events.end());
    auto upTo2 = [](std::vector<uint32_t> v) {
      v.resize(std::min<size_t>(v.size(), 2));
      return v;
    };
    EXPECT_EQ(upTo2(after.Counts("keepalive")), c.keepalives) << c.name;
    EXPECT_EQ(after.Counts("timeout"), c.timeouts) << c.name;
    EXPECT_EQ(upTo2(after.Counts("reconnect")), c.reconnects) << c.name;
  }
}

// A short period: the count of the oldest unanswered request goes on
// through the later ones, so a module that answers once and then stays
// silent is dropped 150 ticks after the first request it leaves unanswered,
// and reconnected on the usual schedule. Only the requests on multiples of
// 500 ticks are loud.
TEST(LinkSchedule, ShortPeriodDropsAfterTheOldestUnansweredRequest) {
  SupervisorModel run(100);
  run.answers = false;  // the preamble was answered; every keepalive is not
  run.Until(41 * kSecond);
  EXPECT_EQ(run.Counts("timeout"), (std::vector<uint32_t>{155, 1155}));
  EXPECT_EQ(run.Counts("reconnect"), (std::vector<uint32_t>{1000, 2000}));
  std::vector<uint32_t> keepalives = run.Counts("keepalive");
  ASSERT_FALSE(keepalives.empty());
  EXPECT_EQ(keepalives.front(), 5u);
  // Up from 0 to 155 and from 1000 to 1155: the first request after the
  // counter passed 500 and 1000 is 1005.
  EXPECT_EQ(run.Counts("loud"), (std::vector<uint32_t>{1005, 2005}));
}

TEST(LinkSchedule, LoudRequestsOnePer500Ticks) {
  struct Case {
    int32_t periodMs;
    std::vector<uint32_t> loud;  // over 1600 ticks
    size_t all;
  };
  const Case cases[] = {
      {10000, {500, 1000, 1500}, 3},
      {100, {500, 1000, 1500}, 320},
      {140, {504, 1001, 1505}, 228},  // 7 ticks: the first request after each multiple
      {20000, {1000}, 1},
      {19, {500, 1000, 1500}, 1600},
  };
  for (const Case& c : cases) {
    SupervisorModel run(c.periodMs);
    run.Until(1600 * 20000);
    EXPECT_EQ(run.Counts("loud"), c.loud) << "period " << c.periodMs;
    EXPECT_EQ(run.Counts("keepalive").size(), c.all) << "period " << c.periodMs;
  }
}

}  // namespace
