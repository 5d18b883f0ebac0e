// The write's patience with a file that another program holds: how long it
// tries again, on the test's own clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "settings/file_contents.h"

namespace {

// A clock that moves only when the code under test sleeps.
int64_t nowUs = 0;
int sleeps = 0;
int64_t TestNowUs() {
  return nowUs;
}
void TestSleepMs(unsigned milliseconds) {
  ++sleeps;
  nowUs += static_cast<int64_t>(milliseconds) * 1000;
}
const RetryClock kTestClock = {TestNowUs, TestSleepMs};

struct RetryCase {
  const char* name;
  int busyTries;     // tries that find the file busy before one that works
  bool laterFails;   // the try after them fails for another reason
  bool done;         // whether a try worked
  int64_t mostUs;    // the time spent at most
};

const RetryCase kRetries[] = {
    {"free at once", 0, false, true, 0},
    {"held for 300 ms", 6, false, true, 300000},
    {"held for just under 2 s", 40, false, true, BusyRetry::kBusyForUs},
    {"held for good", 1000000, false, false,
     BusyRetry::kBusyForUs + BusyRetry::kStepMs * 1000},
    {"busy, then refused", 3, true, false, 150000},
};

TEST(BusyRetry, TriesAgainWhileBusyForTwoSecondsAtMost) {
  for (const RetryCase& c : kRetries) {
    SCOPED_TRACE(c.name);
    nowUs = 1000;
    sleeps = 0;
    BusyRetry retry(kTestClock);
    int tries = 0;
    bool done = false;
    for (;;) {
      ++tries;
      if (tries > c.busyTries) {
        done = !c.laterFails;
        if (done || !retry.Again(false)) break;
        continue;
      }
      if (!retry.Again(true)) break;
    }
    EXPECT_EQ(done, c.done);
    EXPECT_LE(nowUs - 1000, c.mostUs);
    if (!c.done && !c.laterFails) {
      // It kept trying until the time was up, not beyond.
      EXPECT_GE(nowUs - 1000, BusyRetry::kBusyForUs);
    }
    // A failure other than busy is not tried again, nor slept over.
    EXPECT_EQ(sleeps, c.busyTries < tries ? c.busyTries : tries - 1);
  }
}

}  // namespace
