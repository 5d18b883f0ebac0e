// The settings window's Test: one connection to the module in the fields,
// the status request, and the answer or the failure in words. It runs on a
// thread of its own, so that the window answers meanwhile; the window may
// walk away from it at any moment.
#pragma once

#include "common/atomic.h"

#include <cstdint>
#include <memory>
#include <string>

#include "common/event.h"
#include "device/host_lookup.h"

struct TestOutcome {
  enum Kind {
    kAnswered,      // mask holds the inputs
    kNameNotFound,  // error: the lookup's
    kLookupFailed,  // error: the lookup's
    kRefused,       // error: the connect's, as for every kind below
    kNoAnswer,      // no answer to the connect within the link's connect time-out
    kConnectFailed,
    kSendFailed,
    kClosed,     // the connection ended before a whole answer (error 0: the module closed it)
    kNoReply,    // no whole answer within the link's reply time-out
    kNoSockets,  // error: the sockets library's
    kAbandoned,  // the window closed first
  };
  Kind kind = kAbandoned;
  int error = 0;
  int mask = -1;
};

// How long the module may take to answer the request: as long as the link
// gives it (150 ticks of 20 ms).
inline constexpr int64_t kTestReplyTimeoutUs = 3000000;

// One test, on the calling thread: waits for the lookup (which cannot be
// cut short), the connect, the answer, or stop, whichever comes first.
TestOutcome RunConnectionTest(const std::string& address, int32_t port, Event& stop,
                              LookupFn lookup);

// What the outcome of a test of address:port says to the user.
std::string OutcomeText(const TestOutcome& outcome, const std::string& address, int32_t port);

// A test on a thread of its own, owned by the window's thread.
class ConnectionTest {
 public:
  ConnectionTest() = default;
  // Abandons a test still running: its thread ends on its own.
  ~ConnectionTest() { Abandon(); }
  ConnectionTest(const ConnectionTest&) = delete;
  ConnectionTest& operator=(const ConnectionTest&) = delete;

  // False when no thread could be made.
  bool Start(const std::string& address, int32_t port, LookupFn lookup = os::LookupHost);
  bool Running() const { return job_ != nullptr; }
  // Once the test has ended: its outcome, and the test is over.
  bool TakeOutcome(TestOutcome* outcome);
  void Abandon();

  // Shared by the window's thread and the test's, which holds its own
  // reference: a window that closes leaves it to the thread.
  struct Job {
    std::string address;
    int32_t port = 0;
    LookupFn lookup = nullptr;
    Event stop{true};
    TestOutcome outcome;  // written by the test's thread before finished
    Atomic<bool> finished{false};
  };

 private:
  std::shared_ptr<Job> job_;
};
