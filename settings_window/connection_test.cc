/*
 * Makes one short connection to a module, asks for its status and turns the result into a sentence
 * for the user. ConnectionTest starts a thread whose TestProc calls RunConnectionTest, and that
 * goes through lookup, connect and reply in Attempt, Connect and Ask. The window and the thread
 * share one Job, each through its own reference, so either may let go first. The stop event
 * carries the window's wish to leave, and the finished flag tells that the outcome may be read.
 */
#include "settings_window/connection_test.h"

#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "os/clock.h"
#include "os/socket.h"
#include "os/socket_error.h"
#include "os/thread.h"
#include "settings_window/printed.h"
#include "status/Gpiovoxmirape08.h"

namespace {

TestOutcome Failed(TestOutcome::Kind kind, int error) {
  TestOutcome outcome;
  outcome.kind = kind;
  outcome.error = error;
  return outcome;
}

// Sorts a connect error into the kinds that have their own wording; the number is kept for the
// text.
TestOutcome ConnectFailed(int error) {
  switch (os::ConnectFailure(error)) {
    case os::SocketFailure::kRefused:
      return Failed(TestOutcome::kRefused, error);
    case os::SocketFailure::kTimedOut:
      return Failed(TestOutcome::kNoAnswer, error);
    default:
      return Failed(TestOutcome::kConnectFailed, error);
  }
}

// Connects s, waiting for the outcome, stop or the link's connect time-out:
// 0 linked, -1 stopped, or the error.
int Connect(os::Socket s, const os::SocketAddress& address, Event& stop) {
  os::ConnectWait wait;
  int error = 0;
  const int started = os::SocketConnectStart(s, address, &wait, &error);
  // Zero means the link came up at once, with nothing to wait for; a negative result leaves its
  // reason in error.
  if (started <= 0) return started == 0 ? 0 : error;
  // The deadline is fixed before the loop, so a wake-up without a result does not extend the wait.
  const int64_t deadline = os::MonotonicNowUs() + Device::kConnectTimeoutUs;
  for (;;) {
    const int64_t left = deadline - os::MonotonicNowUs();
    // WaitAny yields 0 for stop, 1 for the socket's handle and a negative value when time runs
    // out. With no time left the wait is skipped and counts as run out.
    const int which = left <= 0 ? -1 : stop.WaitAny(&wait.handle, 1, left);
    if (which != 1) {
      // The pending connect is given up before wait, a local of this function, goes out of scope.
      os::SocketConnectAbandon(s, &wait);
      return which == 0 ? -1 : os::kSocketTimedOut;
    }
    const int outcome = os::SocketConnectFinish(s, &wait);
    // A negative result means the connect is still undecided, so the loop waits again; 0 is
    // success and a positive value the error.
    if (outcome >= 0) return outcome;
  }
}

// Sends the request on a linked s and reads one whole answer.
TestOutcome Ask(os::Socket s, os::SocketRead* read, Event& stop) {
  const int length = static_cast<int>(statusRequest.size());
  // A partial send counts as a failure too, since the module would get a cut request.
  if (os::SocketSend(s, statusRequest.data(), length) != length) {
    return Failed(TestOutcome::kSendFailed, os::SocketLastError());
  }
  uint8_t frame[kReplyFrameSize];
  int have = 0;
  // One deadline for the whole answer, however it is cut up.
  const int64_t deadline = os::MonotonicNowUs() + kTestReplyTimeoutUs;
  // The stream may deliver the answer in pieces, so reads go on until the frame is full. If the
  // first piece takes 2 s of the 3 s, 1 s is left for the rest.
  while (have < kReplyFrameSize) {
    int error = 0;
    if (!os::SocketReadStart(read, s, &error)) return Failed(TestOutcome::kClosed, error);
    os::WaitHandle readable = os::SocketReadHandle(read, s);
    const int64_t left = deadline - os::MonotonicNowUs();
    const int which = left <= 0 ? -1 : stop.WaitAny(&readable, 1, left);
    if (which == 0) return Failed(TestOutcome::kAbandoned, 0);
    if (which < 0) return Failed(TestOutcome::kNoReply, 0);
    const int received = os::SocketReadFinish(read, s, &error);
    // Nothing to take yet: the read is started again under the same deadline.
    if (received == -2) continue;
    // A module that closed its end may answer the request with a reset.
    if (received < 0) return Failed(TestOutcome::kClosed, error);
    // Zero bytes is an orderly close by the module; error 0 lets OutcomeText leave out the
    // system's reason.
    if (received == 0) return Failed(TestOutcome::kClosed, 0);
    const uint8_t* bytes = os::SocketReadBytes(read);
    // Bytes beyond one frame are dropped, which also keeps the copy inside the array.
    for (int i = 0; i < received && have < kReplyFrameSize; ++i) frame[have++] = bytes[i];
  }
  TestOutcome outcome;
  outcome.kind = TestOutcome::kAnswered;
  outcome.mask = 0;
  for (int k = 0; k < kInputCount; ++k) {
    // Input k is on when the second byte of its pair is not zero. With only frame[1] and frame[5]
    // set, k = 0 and k = 2 give mask 1 + 4 = 5.
    if (frame[2 * k + 1] != 0) outcome.mask |= 1 << k;
  }
  return outcome;
}

TestOutcome Attempt(const std::string& address, int32_t port, Event& stop, LookupFn lookup) {
  os::SocketAddress target;
  int error = 0;
  // A dotted address needs no lookup, so the lookup function is called only when the text does not
  // parse as one.
  if (!os::ParseDottedAddress(address.c_str(), &target) &&
      !lookup(address.c_str(), &target, &error)) {
    return Failed(os::LookupFailure(error) == os::SocketFailure::kNameNotFound
                      ? TestOutcome::kNameNotFound
                      : TestOutcome::kLookupFailed,
                  error);
  }
  // The lookup does not watch stop, so a request to leave that came meanwhile is noticed here,
  // before a socket is made.
  if (stop.Wait(0)) return Failed(TestOutcome::kAbandoned, 0);
  // The port goes in after the parse or lookup has filled target.
  target.port = static_cast<uint16_t>(port);
  const os::Socket s = os::SocketCreateStream(target.family);
  if (s == os::kInvalidSocket) return Failed(TestOutcome::kConnectFailed, os::SocketLastError());
  const int connected = Connect(s, target, stop);
  // Connect returns -1 only for stop; positive values are socket errors and go on to be sorted.
  if (connected != 0) {
    os::SocketClose(s);
    return connected < 0 ? Failed(TestOutcome::kAbandoned, 0) : ConnectFailed(connected);
  }
  os::SocketRead* read = os::SocketReadCreate();
  if (read == nullptr) {
    os::SocketClose(s);
    return Failed(TestOutcome::kConnectFailed, 0);
  }
  const TestOutcome outcome = Ask(s, read, stop);
  // A read that did not end may still be written into by the system: it is
  // left as it is.
  if (os::SocketReadClose(read, s)) os::SocketReadDestroy(read);
  return outcome;
}

// Owns the heap-held reference passed as arg, which keeps the Job alive even after the window has
// dropped its own.
void TestProc(void* arg) {
  std::shared_ptr<ConnectionTest::Job>* held =
      static_cast<std::shared_ptr<ConnectionTest::Job>*>(arg);
  ConnectionTest::Job& job = **held;
  // An exception must not leave the thread's function, as it would end the whole process; it
  // becomes an ordinary failed outcome.
  try {
    job.outcome = RunConnectionTest(job.address, job.port, job.stop, job.lookup);
  } catch (...) {
    job.outcome = Failed(TestOutcome::kConnectFailed, 0);
  }
  // Set after outcome is complete, because TakeOutcome reads outcome as soon as it sees the flag.
  job.finished = true;
  // Comes last: when the window has walked away, this frees the Job that job refers to.
  delete held;
}

// text, then the system's words for error and its number.
std::string WithError(const char* text, int error) {
  const std::string reason = os::SystemErrorText(error);
  return Printed("%s%s%s (error %d)", text, reason.empty() ? "" : ": ", reason.c_str(), error);
}

}  // namespace

TestOutcome RunConnectionTest(const std::string& address, int32_t port, Event& stop,
                              LookupFn lookup) {
  const int started = os::SocketsStartup();
  // A failed startup returns without the cleanup call, which belongs only to a startup that
  // succeeded.
  if (started != 0) return Failed(TestOutcome::kNoSockets, started);
  const TestOutcome outcome = Attempt(address, port, stop, lookup);
  os::SocketsCleanup();
  return outcome;
}

std::string OutcomeText(const TestOutcome& outcome, const std::string& address, int32_t port) {
  const char* host = address.c_str();
  const int error = outcome.error;
  switch (outcome.kind) {
    case TestOutcome::kAnswered: {
      char on[32] = "";
      int count = 0;
      for (int k = 0; k < kInputCount; ++k) {
        if (outcome.mask & (1 << k)) {
          // Each number is appended at the current end of the text, with a comma before all but
          // the first. Mask 5 gives "1, 3", since inputs count from 1 for the user.
          snprintf(on + strlen(on), sizeof on - strlen(on), count++ ? ", %d" : "%d", k + 1);
        }
      }
      return Printed("The module at %s:%d answered: %s%s%s (mask %d)", host, port,
                     count == 0   ? "all inputs off"
                     : count == 1 ? "input "
                                  : "inputs ",
                     on, count == 0 ? "" : " on", outcome.mask);
    }
    case TestOutcome::kNameNotFound:
      return Printed("Name not found: no computer called \"%s\" is known (error %d)", host, error);
    case TestOutcome::kLookupFailed:
      return WithError(Printed("The name \"%s\" could not be looked up", host).c_str(), error);
    case TestOutcome::kRefused:
      return Printed("Refused: nothing at %s accepts connections on port %d (error %d)", host, port,
                     error);
    case TestOutcome::kNoAnswer:
      return Printed(
          "No answer from %s:%d within %d s: the module may be off, or the address "
          "wrong (error %d)",
          host, port, static_cast<int>(Device::kConnectTimeoutUs / 1000000), error);
    case TestOutcome::kConnectFailed:
      return WithError(Printed("Could not connect to %s:%d", host, port).c_str(), error);
    case TestOutcome::kSendFailed:
      return WithError("Connected, but the request could not be sent", error);
    case TestOutcome::kClosed: {
      const char* text = "Connected, but the module closed the connection without an answer";
      return (error == 0 ? std::string(text) : WithError(text, error)) +
             ". Is another client connected to it?";
    }
    case TestOutcome::kNoReply:
      return Printed("Connected, but no answer to the status request within %d s",
                     static_cast<int>(kTestReplyTimeoutUs / 1000000));
    case TestOutcome::kNoSockets:
      return WithError("The sockets library did not start", error);
    case TestOutcome::kAbandoned:
      break;
  }
  return "The test was abandoned";
}

bool ConnectionTest::Start(const std::string& address, int32_t port, LookupFn lookup) {
  // At most one test belongs to the window: an earlier one is told to stop and its outcome is
  // never shown.
  Abandon();
  std::shared_ptr<Job>* held = nullptr;
  try {
    job_ = std::make_shared<Job>();
    job_->address = address;
    job_->port = port;
    job_->lookup = lookup;
    // The thread gets a shared_ptr of its own on the heap, since a thread argument is a bare
    // pointer and cannot count references.
    held = new std::shared_ptr<Job>(job_);
  } catch (...) {
    job_.reset();
    return false;
  }
  os::ThreadHandle thread;
  if (!os::ThreadStart(TestProc, held, &thread)) {
    // No thread took the reference over, so it is released here.
    delete held;
    job_.reset();
    return false;
  }
  // Only the handle is given up; the thread runs on and is never joined.
  os::ThreadClose(thread);
  return true;
}

bool ConnectionTest::TakeOutcome(TestOutcome* outcome) {
  if (job_ == nullptr || !job_->finished) return false;
  *outcome = job_->outcome;
  // Dropping the Job makes Running false, so an outcome is handed out once.
  job_.reset();
  return true;
}

void ConnectionTest::Abandon() {
  if (job_ == nullptr) return;
  // Stop is set while job_ still holds the Job. The thread sees it at its next wait, and the
  // caller does not wait for that.
  job_->stop.Set();
  job_.reset();
}
