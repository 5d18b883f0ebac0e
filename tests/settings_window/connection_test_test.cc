// Test against the simulated module on 127.0.0.1: each outcome as the user
// reads it, and a test walked away from.
#include "settings_window/connection_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/socket.h"
#include "os/socket_error.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"
#include "tools/iosim/iosim.h"

namespace {

// Runs one whole test on the calling thread and hands back its outcome. Nothing sets the stop
// here, so a run ends by what the module does or by the test's own time-outs.
TestOutcome TestLoopback(uint16_t port) {
  Event stop(true);
  return RunConnectionTest("127.0.0.1", port, stop, os::LookupHost);
}

// One simulator serves all the cases in turn. Each fault is switched off again before the next
// case, or it would spoil that case's outcome; silence may stay on because the simulator is
// stopped right after.
TEST(ConnectionTest, TellsTheModulesInputsAndEachFailureApart) {
  // A fatal failure inside a helper only leaves the helper, so this macro is what ends the test
  // itself before it touches the network.
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator sim;
  ASSERT_TRUE(sim.Start(0));
  // 0x81 has bits 0 and 7 set, which is 129 in decimal; bit 0 is input 1, so inputs 1 and 8 are
  // on.
  sim.SetInputs(0x81);
  TestOutcome answered = TestLoopback(sim.Port());
  EXPECT_EQ(answered.kind, TestOutcome::kAnswered);
  EXPECT_EQ(answered.mask, 0x81);
  EXPECT_EQ(OutcomeText(answered, "127.0.0.1", sim.Port()),
            "The module at 127.0.0.1:" + std::to_string(sim.Port()) +
                " answered: inputs 1, 8 on (mask 129)");

  // An answer cut into single bytes is one answer.
  sim.SetByteDelayMs(5);
  EXPECT_EQ(TestLoopback(sim.Port()).mask, 0x81);
  sim.SetByteDelayMs(0);

  // The connect succeeds here and the end comes afterwards, which must read differently from a
  // connect that was refused.
  sim.SetCloseAfterAccept(true);
  EXPECT_EQ(TestLoopback(sim.Port()).kind, TestOutcome::kClosed);
  sim.SetCloseAfterAccept(false);

  sim.SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TestLoopback(sim.Port()).kind, TestOutcome::kNoReply);
  // Only a lower bound: it shows the full reply time was waited out, and a slow machine cannot
  // make it fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::microseconds(kTestReplyTimeoutUs));
  // The port is kept before the stop, so that the next test goes to a port that had a listener a
  // moment ago and has none now.
  const uint16_t closed = sim.Port();
  sim.Stop();

  const TestOutcome refused = TestLoopback(closed);
  EXPECT_EQ(refused.kind, TestOutcome::kRefused);
  // The number of the error differs between systems, so it is checked by its class, and the
  // expected text below takes it from the outcome.
  EXPECT_EQ(os::ConnectFailure(refused.error), os::SocketFailure::kRefused);
  EXPECT_EQ(OutcomeText(refused, "127.0.0.1", closed),
            "Refused: nothing at 127.0.0.1 accepts connections on port " + std::to_string(closed) +
                " (error " + std::to_string(refused.error) + ")");
}

// Outcomes are filled in by hand, so no network is needed and the numbers are the same on each
// system.
TEST(ConnectionTest, SaysInWordsWhatWentWrong) {
  TestOutcome outcome;
  outcome.kind = TestOutcome::kNameNotFound;
  outcome.error = 11001;
  EXPECT_EQ(OutcomeText(outcome, "door.example", 9761),
            "Name not found: no computer called \"door.example\" is known (error 11001)");
  outcome.kind = TestOutcome::kNoAnswer;
  outcome.error = 10060;
  EXPECT_EQ(OutcomeText(outcome, "10.0.0.9", 9761),
            "No answer from 10.0.0.9:9761 within 10 s: the module may be off, or the address "
            "wrong (error 10060)");
  // The error still holds 10060 from the case before; the expected text shows that it is not told
  // for this kind.
  outcome.kind = TestOutcome::kNoReply;
  EXPECT_EQ(OutcomeText(outcome, "10.0.0.9", 9761),
            "Connected, but no answer to the status request within 3 s");
  outcome.kind = TestOutcome::kAnswered;
  // A mask of 0 is a full answer with each input off, not a missing one.
  outcome.mask = 0;
  EXPECT_EQ(OutcomeText(outcome, "m", 1), "The module at m:1 answered: all inputs off (mask 0)");
  // 4 is bit 2 alone, so input 3, and the text uses the singular "input".
  outcome.mask = 4;
  EXPECT_EQ(OutcomeText(outcome, "m", 1), "The module at m:1 answered: input 3 on (mask 4)");
}

// Takes the place of the real lookup and fails for any name. It asks LookupFailure about one code
// after another and reports the first that means an unknown name, so no system's number is written
// here.
bool NotFound(const char*, os::SocketAddress*, int* error) {
  // The code each system gives for a name its name server does not know.
  for (int code = 1; code < 20000; ++code) {
    if (os::LookupFailure(code) == os::SocketFailure::kNameNotFound) {
      *error = code;
      return false;
    }
  }
  return false;
}

TEST(ConnectionTest, ANameNotFoundIsToldAsSuch) {
  Event stop(true);
  // The lookup is passed in, so no name server is asked and the outcome rests on the code NotFound
  // reports.
  const TestOutcome outcome = RunConnectionTest("door.example", 9761, stop, NotFound);
  EXPECT_EQ(outcome.kind, TestOutcome::kNameNotFound);
}

// A connect that never completes (the module's backlog full): the window
// walks away, and the test's thread ends on its own at the stop.
TEST(ConnectionTest, AStopEndsAWaitingTestAtOnce) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator sim;
  ASSERT_TRUE(sim.Start(0));
  sim.SetBacklogFull(true);
  // Without this wait the connect below might still find room in the backlog and complete.
  ASSERT_TRUE(Eventually([&] { return sim.BacklogFull(); }));
  Event stop(true);
  TestOutcome outcome;
  // The thread writes outcome through a reference, so it may be read only after the join.
  std::thread test(
      [&] { outcome = RunConnectionTest("127.0.0.1", sim.Port(), stop, os::LookupHost); });
  // Gives the thread time to be waiting in its connect when the stop comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken before the stop is set, so the time measured covers the whole way to the thread's end.
  // The 5 s limit lies below the 10 s that the no-answer text names for a connect.
  const auto stopped = std::chrono::steady_clock::now();
  stop.Set();
  test.join();
  EXPECT_EQ(outcome.kind, TestOutcome::kAbandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5))
      << "a guard: the stop must not wait for the connect time-out";

  // The backlog is still full, so this test is under way when it is abandoned. From then on it
  // counts as not running, and it has no outcome to give.
  ConnectionTest walkedAway;
  ASSERT_TRUE(walkedAway.Start("127.0.0.1", sim.Port()));
  EXPECT_TRUE(walkedAway.Running());
  walkedAway.Abandon();
  EXPECT_FALSE(walkedAway.Running());
  TestOutcome none;
  EXPECT_FALSE(walkedAway.TakeOutcome(&none));
  sim.Stop();
}

}  // namespace
