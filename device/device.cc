#include "device/device.h"

#include "common/log.h"
#include "device/host_lookup.h"
#include "device/link_threads.h"
#include "os/clock.h"
#include "os/sleep.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

constexpr unsigned kSendTimeoutMs = 3000;
// How long Stop waits for the link threads, on the host's thread.
constexpr int64_t kStopWaitUs = 2000000;

// Waits until deadline for the end of a link thread: its done event, which
// it sets after its exit flag, both under lifecycleLock. False if it has not
// ended.
bool WaitForEnd(const std::atomic<bool>& exited, Event& done, int64_t deadline) {
  for (;;) {
    if (exited) return true;
    int64_t left = deadline - os::MonotonicNowUs();
    if (left <= 0) return false;
    done.WaitTakingSentMessages(left);
  }
}

void CloseThreadHandle(os::ThreadHandle* handle) {
  if (*handle == os::kInvalidThread) return;
  os::ThreadClose(*handle);
  *handle = os::kInvalidThread;
}

}  // namespace

int32_t Device::Configure(const std::string& host_, int32_t port_, const std::string& preamble_,
                          int32_t keepalivePeriodMs_, const std::string& keepaliveMsg_) {
  ScopedLock<Mutex> lock(lifecycleLock);
  if (threadsRunning > 0) {
    // The threads of the last run still read the fields.
    pendingConfig.reset(new Config{host_, port_, preamble_, keepalivePeriodMs_, keepaliveMsg_});
    return 0;
  }
  host = host_;
  port = port_;
  preamble = preamble_;
  keepalivePeriodMs = keepalivePeriodMs_;
  keepaliveMsg = keepaliveMsg_;
  return 0;
}

int32_t Device::Start() {
  std::string line;
  bool started = true;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    if (threadsRunning > 0) {
      // One pair of link threads per Device. A pair that is ending (a
      // Disconnect gave up on a host callback, or was called from one)
      // hands over to the new one as it ends.
      if (stopRequested && !restartWanted) {
        restartWanted = true;
        line = "Device: a link thread of the last run has not ended yet; the link starts as soon "
               "as it has";
      }
    } else {
      started = StartThreadsLocked(&line);
    }
  }
  if (!line.empty()) CLog::Instance()->Print("%s", line.c_str());
  return started ? 0 : 1;
}

bool Device::StartThreadsLocked(std::string* line) {
  if (pendingConfig) {
    host = pendingConfig->host;
    port = pendingConfig->port;
    preamble = pendingConfig->preamble;
    keepalivePeriodMs = pendingConfig->keepalivePeriodMs;
    keepaliveMsg = pendingConfig->keepaliveMsg;
    pendingConfig.reset();
  }
  active = true;
  stopRequested = false;
  keepalivePending = -1;
  cleanupOnExit = false;
  publishOnExit = false;
  if (!socketsStarted) {
    int error = os::SocketsStartup();
    if (error != 0) {
      *line = "WSAStartup failed: " + std::to_string(error);
      return false;
    }
    socketsStarted = true;
  }
  if (onStart != nullptr) onStart(onStartArg);
  // Handles left from an earlier run belong to threads that have ended.
  CloseThreadHandle(&keepaliveThread);
  CloseThreadHandle(&workerThread);
  struct Thread {
    os::ThreadProc proc;
    std::atomic<bool>* exited;
    Event* done;
    os::ThreadHandle* handle;
    const char* name;
  };
  const Thread threads[] = {{ConnKeepaliveProc, &keepaliveExited, &keepaliveDone, &keepaliveThread,
                             "ka"},
                            {WorkerProc, &workerExited, &workerDone, &workerThread, "worker"}};
  for (const Thread& t : threads) {
    t.done->Reset();
    t.exited->store(false);
    ++threadsRunning;
    ++threadsAlive;
    if (!os::ThreadStart(t.proc, this, t.handle)) {
      // Its exit flag is set again, so that Stop does not wait for a thread
      // that never ran.
      --threadsRunning;
      --threadsAlive;
      *t.handle = os::kInvalidThread;
      t.exited->store(true);
      t.done->Set();
      *line = std::string("Device: failed to start the ") + t.name + " thread";
    }
  }
  return true;
}

int32_t Device::Connect() {
  CLog* log = CLog::Instance();
  if (connected) {
    log->Print("Device: Connect: already connected");
    return 0;
  }
  {
    ScopedLock<Mutex> lock(queueLock);
    txQueue.clear();
  }
  log->Print("Device: Connect to %s:%d", host.c_str(), port);

  // An empty address would be looked up as this very machine.
  if (host.empty()) {
    log->Print("Device: no module address: Address is empty in the settings file");
    return -2;
  }
  os::SocketAddress address;
  int lookupError = 0;
  switch (LookUp(&address, &lookupError)) {
    case LookupOutcome::kFound:
      break;
    case LookupOutcome::kFailed:
      log->Print("Failed to resolve host address, WSA error %u", static_cast<unsigned>(lookupError));
      return -2;
    case LookupOutcome::kStopped:
      log->Print("Device: Connect: stopping");
      return -2;
  }
  address.port = static_cast<uint16_t>(port & 0xFFFF);

  // Until it is handed to the receive thread, s is this thread's alone.
  os::Socket s = os::SocketCreateStream(address.family);
  if (s == os::kInvalidSocket) {
    log->Print("Failed to create socket");
    return -3;
  }
  if (!os::SocketSetSendTimeout(s, kSendTimeoutMs)) {
    log->Print("Failed to set socket send timeout");
    os::SocketClose(s);
    return -3;
  }
  int error = ConnectSocket(s, address);
  if (error != 0) {
    os::SocketClose(s);
    if (error == -1) {
      log->Print("Device: Connect: stopping");
    } else {
      log->Print("Connection failed, WSA error %d", error);
    }
    return -4;
  }
  log->Print("Connected to device");
  uint32_t link = ++links;
  linkPolled = false;
  socket = s;
  HandOff(s, link);
  if (Send(preamble) != 0) {
    log->Print("Failed to send preamble commands to device");
    CloseSocketIf(s);
    return -5;
  }
  // A new link awaits no reply yet: a count left from the old one would
  // drop it early.
  keepalivePending = -1;
  connected = true;
  // A close between the preamble and here must not leave connected set on
  // a link that is gone.
  if (socket != s) connected = false;
  return 0;
}

int Device::ConnectSocket(os::Socket s, const os::SocketAddress& address) {
  os::ConnectWait wait;
  int error = 0;
  int started = os::SocketConnectStart(s, address, &wait, &error);
  if (started == 0) return 0;
  if (started < 0) return error;
  const int64_t deadline = clock->NowUs() + kConnectTimeoutUs;
  for (;;) {
    if (stopRequested) {
      os::SocketConnectAbandon(s, &wait);
      return -1;
    }
    int which = clock->WaitUntil(wake, deadline, &wait.handle, 1);
    if (which == LinkClock::kDeadline) {
      os::SocketConnectAbandon(s, &wait);
      return os::kSocketTimedOut;
    }
    if (which == 1) {
      int outcome = os::SocketConnectFinish(s, &wait);
      if (outcome >= 0) return outcome;
    }
    // Woken for something else (a message queued, a stop): looked at above.
  }
}

Device::LookupOutcome Device::LookUp(os::SocketAddress* address, int* error) {
  // A dotted address needs no name server, and so no thread of its own.
  if (lookup == os::LookupHost && os::ParseDottedAddress(host.c_str(), address)) {
    return LookupOutcome::kFound;
  }
  std::shared_ptr<HostLookup> job = StartHostLookup(host, lookup);
  if (!job) {
    return lookup(host.c_str(), address, error) ? LookupOutcome::kFound : LookupOutcome::kFailed;
  }
  // Given up on at a stop, the lookup's thread ends on its own and throws
  // its result away.
  os::WaitHandle done = job->done.Handle();
  while (!job->finished) {
    if (stopRequested) return LookupOutcome::kStopped;
    clock->WaitUntil(wake, LinkClock::kNever, &done, 1);
  }
  *address = job->address;
  *error = job->error;
  return job->found ? LookupOutcome::kFound : LookupOutcome::kFailed;
}

void Device::HandOff(os::Socket s, uint32_t link) {
  os::Socket untaken = os::kInvalidSocket;
  {
    ScopedLock<Mutex> lock(handoffLock);
    // An older socket still here was never taken by a receive thread, so no
    // thread but this one has it.
    untaken = handoff;
    handoff = s;
    handoffLink = link;
  }
  if (untaken != os::kInvalidSocket) CloseWhenUnused(untaken);
  receiveWake.Set();
}

bool Device::TakeHandOff(os::Socket* s, uint32_t* link) {
  ScopedLock<Mutex> lock(handoffLock);
  if (handoff == os::kInvalidSocket) return false;
  *s = handoff;
  *link = handoffLink;
  handoff = os::kInvalidSocket;
  return true;
}

void Device::WaitUntilUnused() {
  // The calls that use a socket (a send, a look at its buffer) never wait,
  // so this is over at once.
  while (socketUsers != 0) os::SleepMs(0);
}

void Device::CloseWhenUnused(os::Socket s) {
  WaitUntilUnused();
  os::SocketClose(s);
}

int32_t Device::Send(const std::string& message, bool logged) {
  os::Socket s = socket;
  if (s == os::kInvalidSocket) return 1;
  if (logged) CLog::Instance()->Print("TX: %dB", static_cast<int>(message.size()));
  int sent = -1;
  if (AcquireSocket(s)) {
    {
      ScopedLock<Mutex> lock(sendLock);
      sent = os::SocketSend(s, message.data(), static_cast<int>(message.size()));
    }
    ReleaseSocket();
  }
  if (sent < 0) {
    CLog::Instance()->Print("Device: socket send error");
    CloseSocketIf(s);
    return 2;
  }
  return 0;
}

int32_t Device::CloseSocket() {
  // A use held across the exchange: the receive thread, which closes the
  // handle once it sees the link end, waits for it before it does.
  ++socketUsers;
  os::Socket s = socket.exchange(os::kInvalidSocket);
  connected = false;
  if (s != os::kInvalidSocket) os::SocketShutdownBoth(s);  // the module hears of it at once
  ReleaseSocket();
  if (s != os::kInvalidSocket) Ended(s);
  return 0;
}

bool Device::CloseSocketIf(os::Socket s, bool wakeSupervisor) {
  if (s == os::kInvalidSocket) return false;
  ++socketUsers;
  os::Socket expected = s;
  bool closed = socket.compare_exchange_strong(expected, os::kInvalidSocket);
  if (closed) {
    connected = false;
    os::SocketShutdownBoth(s);
  }
  ReleaseSocket();
  if (closed) Ended(s, wakeSupervisor);
  return closed;
}

void Device::Ended(os::Socket s, bool wakeSupervisor) {
  // With no receive thread to close it (a test's direct Connect), the
  // socket is closed here.
  bool orphan = false;
  {
    ScopedLock<Mutex> lock(handoffLock);
    if (!receiverRunning && handoff == s) {
      handoff = os::kInvalidSocket;
      orphan = true;
    }
  }
  if (orphan) CloseWhenUnused(s);
  receiveWake.Set();
  if (wakeSupervisor) wake.Set();
}

void Device::QueueMessage(const std::string& message) {
  {
    ScopedLock<Mutex> lock(queueLock);
    txQueue.push_back(message);
  }
  wake.Set();
}

bool Device::AcquireSocket(os::Socket s) {
  ++socketUsers;
  // Checked after counting: the receive thread takes s out of socket before
  // it waits for the count to close it, so one of the two sees the other.
  if (socket == s) return true;
  ReleaseSocket();
  return false;
}

void Device::MoveTo(const std::string& host_, int32_t port_) {
  host = host_;
  port = port_;
  CloseSocket();
  connectNow = true;
}

void Device::SetKeepalivePeriod(int32_t keepalivePeriodMs_) {
  keepalivePeriodMs = keepalivePeriodMs_;
  periodChanged = true;
}

bool Device::ReplyMayBeWaiting() {
  if (rxBusy) return true;
  os::Socket s = socket;
  if (s == os::kInvalidSocket || !AcquireSocket(s)) return false;
  os::SocketRead* read = rxRead;
  bool waiting = read != nullptr && os::SocketReadHasData(read, s);
  ReleaseSocket();
  return waiting;
}

bool Device::OnLinkThread() const {
  const os::ThreadId self = os::CurrentThreadId();
  return self == workerId || self == keepaliveId;
}

void Device::ThreadEnded(std::atomic<bool>& exited, Event& done, std::atomic<os::ThreadId>& id) {
  bool publish = false;
  if (--threadsAlive == 0) {
    ScopedLock<Mutex> lock(lifecycleLock);
    publish = publishOnExit;
    publishOnExit = false;
  }
  // A Disconnect from inside a host callback ended this run, and nobody
  // waits for it: the host hears that the link is down, as after any other
  // Disconnect. No lock is held, and the other thread has ended its work.
  if (publish && onTick != nullptr) onTick(onTickArg);
  std::string line;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    id = 0;
    exited = true;
    const bool last = threadsRunning == 1;
    if (last && cleanupOnExit) ReleaseRunLocked();
    // After the release: whoever sees no thread running sees it done.
    --threadsRunning;
    // A Stop that sees this may let the Device and the library go (this
    // thread holds its own reference on the library); only a Start that
    // came after the Stop keeps it.
    done.Set();
    if (last && restartWanted) {
      restartWanted = false;
      StartThreadsLocked(&line);
    }
  }
  if (!line.empty()) CLog::Instance()->Print("%s", line.c_str());
}

void Device::ReleaseRunLocked() {
  cleanupOnExit = false;
  CloseThreadHandle(&workerThread);
  CloseThreadHandle(&keepaliveThread);
  {
    ScopedLock<Mutex> lock(handoffLock);
    if (handoff != os::kInvalidSocket) {
      os::SocketClose(handoff);  // no thread of the run is left to use it
      handoff = os::kInvalidSocket;
    }
  }
  if (socketsStarted) {
    os::SocketsCleanup();
    socketsStarted = false;
  }
}

int32_t Device::Stop() {
  CLog* log = CLog::Instance();
  // From a host callback on a link thread: that thread ends once the
  // callback returns, and the other one with it; waiting here would wait for
  // itself.
  const bool selfStop = OnLinkThread();
  active = false;
  log->Print("Device: Closing connection");
  CloseSocket();
  // Said before the threads are told, so that it comes before their exit
  // lines, which come at once.
  if (!selfStop) log->Print("Device: Waiting for worker thread termination");
  // Both threads are told before any lock is taken: each wakes from its one
  // wait (a connect, a lookup, a read, the next tick) and ends.
  stopRequested = true;
  wake.Set();
  receiveWake.Set();
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    restartWanted = false;  // this Stop comes after that Start
    if (selfStop) {
      cleanupOnExit = true;
      publishOnExit = true;
    }
  }
  if (selfStop) return 0;
  // The host's thread takes the messages sent to it meanwhile, so that a
  // host whose callbacks wait for that thread (a synchronous log to its UI)
  // does not deadlock; a thread still stuck in a callback after the limit
  // ends on its own.
  int64_t deadline = os::MonotonicNowUs() + kStopWaitUs;
  bool ended = WaitForEnd(workerExited, workerDone, deadline);
  log->Print("Device: Waiting for ka thread termination");
  ended = WaitForEnd(keepaliveExited, keepaliveDone, deadline) && ended;
  if (!ended) {
    {
      ScopedLock<Mutex> lock(lifecycleLock);
      // The last thread lets go of the run itself; it holds its own
      // reference on this library.
      if (threadsRunning > 0) {
        cleanupOnExit = true;
      } else {
        ReleaseRunLocked();  // it ended just now
      }
    }
    log->Print("Device: a link thread is still inside a host callback; it ends on its own");
    return 0;
  }
  log->Print("Device: ka thread terminated");
  ScopedLock<Mutex> lock(lifecycleLock);
  if (threadsRunning == 0) ReleaseRunLocked();
  return 0;
}
