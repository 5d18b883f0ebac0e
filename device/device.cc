#include "device/device.h"
#include "common/atomic.h"

#include <algorithm>

#include "common/host_callbacks.h"
#include "common/log.h"
#include "device/host_lookup.h"
#include "device/link_threads.h"
#include "os/clock.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

constexpr unsigned kSendTimeoutMs = 3000;
// How long Stop waits for the link threads, on the host's thread.
constexpr int64_t kStopWaitUs = 2000000;
// A closer waiting for the last user of a socket looks again this often at
// the latest: the users' calls never wait, so this is a guard, not a poll.
constexpr int64_t kUnusedRecheckUs = 10000;

// Waits until deadline for exited, which is set before done. False if it is
// not by then.
bool WaitForEnd(const Atomic<bool>& exited, Event& done, int64_t deadline) {
  for (;;) {
    if (exited) return true;
    int64_t left = deadline - os::MonotonicNowUs();
    if (left <= 0) return false;
    done.WaitTakingSentMessages(left);
  }
}

// A run's threads set their done events as their last step in the plugin's
// own code; what follows (on Windows, letting go of the library) comes at
// once. A host that unloads the library right after Disconnect and exits
// must find neither of them still in it, so the Stop that ends the run waits
// for that too, a moment at least even past its deadline.
constexpr int64_t kThreadGoneGraceUs = 100000;

void WaitForThreadsGone(const LinkRun& run, int64_t deadline) {
  for (os::ThreadHandle thread : {run.workerThread, run.keepaliveThread}) {
    if (thread == os::kInvalidThread) continue;
    os::ThreadWaitForExit(thread,
                          std::max(deadline - os::MonotonicNowUs(), kThreadGoneGraceUs));
  }
}

void CloseThreadHandle(os::ThreadHandle* handle) {
  if (*handle == os::kInvalidThread) return;
  os::ThreadClose(*handle);
  *handle = os::kInvalidThread;
}

}  // namespace

Device::~Device() {
  HostGateSet(nullptr, nullptr);
}

bool Device::GateOpen(void* arg) {
  Device& device = *static_cast<Device*>(arg);
  if (!device.OnLinkThread()) return true;
  // A link thread holds its run, which stays current until both its threads
  // are out.
  LinkRun* run = device.run_;
  return run == nullptr || run->gate;
}

int32_t Device::Configure(const std::string& host_, int32_t port_, const std::string& preamble_,
                          int32_t keepalivePeriodMs_, const std::string& keepaliveMsg_) {
  ScopedLock<Mutex> lock(lifecycleLock);
  config_ = LinkRun::Settings{host_, port_, preamble_, keepalivePeriodMs_, keepaliveMsg_};
  if (next_ != nullptr) next_->settings = config_;
  // With no run, the fields are nobody's but the caller's (a test's direct
  // Connect reads them); a run's threads read them until its end.
  if (run_ == nullptr) {
    host = host_;
    port = port_;
    preamble = preamble_;
    keepalivePeriodMs = keepalivePeriodMs_;
    keepaliveMsg = keepaliveMsg_;
  }
  return 0;
}

int32_t Device::Start() {
  std::string line;
  bool started = true;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    LinkRun* run = run_;
    if (run == nullptr) {
      LinkRun* fresh = new LinkRun(*this, config_);
      started = BeginLocked(fresh, &line);
      if (!started) Unref(fresh);
    } else if (run->Has(LinkRun::kStopped)) {
      // The last run is ending (its Stop waits for it, gave up on it, or
      // came from one of its callbacks): the new one begins with its end.
      if (next_ == nullptr) {
        next_ = new LinkRun(*this, config_);
        line = "Device: a link thread of the last run has not ended yet; the link starts as soon "
               "as it has";
      }
    }
    // Otherwise a run is going and stays as it is.
  }
  if (!line.empty()) CLog::Instance()->Print("%s", line.c_str());
  return started ? 0 : 1;
}

bool Device::BeginLocked(LinkRun* run, std::string* line) {
  const LinkRun::Settings& s = run->settings;
  host = s.host;
  port = s.port;
  preamble = s.preamble;
  keepalivePeriodMs = s.keepalivePeriodMs;
  keepaliveMsg = s.keepaliveMsg;
  active = true;
  {
    ScopedLock<Mutex> lock(linkLock);
    stopping = false;
  }
  stopRequested = false;
  keepalivePending = -1;
  if (!socketsStarted) {
    int error = os::SocketsStartup();
    if (error != 0) {
      *line = "WSAStartup failed: " + std::to_string(error);
      return false;
    }
    socketsStarted = true;
  }
  if (onStart != nullptr) onStart(onStartArg);
  HostGateSet(GateOpen, this);
  run_ = run;
  struct Thread {
    os::ThreadProc proc;
    Atomic<bool>* exited;
    Event* done;
    os::ThreadHandle* handle;
    const char* name;
  };
  const Thread threads[] = {
      {ConnKeepaliveProc, &run->keepaliveExited, &run->keepaliveDone, &run->keepaliveThread, "ka"},
      {WorkerProc, &run->workerExited, &run->workerDone, &run->workerThread, "worker"}};
  for (const Thread& t : threads) {
    ++run->threads;
    ++run->refs;
    if (!os::ThreadStart(t.proc, run, t.handle)) {
      // Its end is told at once, so that Stop does not wait for a thread
      // that never ran.
      --run->threads;
      --run->refs;
      *t.handle = os::kInvalidThread;
      t.exited->store(true);
      t.done->Set();
      *line = std::string("Device: failed to start the ") + t.name + " thread";
    }
  }
  return true;
}

bool Device::Live() {
  ScopedLock<Mutex> lock(lifecycleLock);
  LinkRun* run = run_;
  return run != nullptr && !run->Has(LinkRun::kStopped);
}

int32_t Device::Connect() {
  int32_t result = ConnectOnce();
  // The link was moved during the attempt (the settings file was edited):
  // the attempt was given up, and the new address is tried at once.
  while (connectNow && !connected && !stopRequested) {
    connectNow = false;
    result = ConnectOnce();
  }
  return result;
}

int32_t Device::ConnectOnce() {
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
    case LookupOutcome::kMoved:
      return -2;
  }
  address.port = static_cast<uint16_t>(port & 0xFFFF);

  // Until it is stored in socket, s is this thread's alone.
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
    } else if (error != kMoved) {
      log->Print("Connection failed, WSA error %d", error);
    }
    return -4;
  }
  log->Print("Connected to device");
  // A Stop may have come while the line above was told: then the link is
  // not stored, and the stop has nothing of it to undo.
  uint32_t link = 0;
  bool stored = false;
  {
    ScopedLock<Mutex> lock(linkLock);
    if (!stopping) {
      link = ++links;
      linkPolled = false;
      socket = s;
      stored = true;
    }
  }
  if (!stored) {
    os::SocketClose(s);
    log->Print("Device: Connect: stopping");
    return -4;
  }
  HandOff(s, link);
  if (Send(preamble) != 0) {
    log->Print("Failed to send preamble commands to device");
    CloseSocketIf(s);
    return -5;
  }
  {
    ScopedLock<Mutex> lock(linkLock);
    // Not once the link has ended meanwhile (a stop, the peer, a send).
    if (!stopping && socket == s) {
      // A new link awaits no reply yet: a count left from the old one would
      // drop it early.
      keepalivePending = -1;
      connected = true;
    }
  }
  return 0;
}

int Device::WaitInAttempt(int64_t deadlineUs, os::WaitHandle handle) {
  LinkSideWork* side = sideWork;
  os::WaitHandle handles[2] = {handle, side != nullptr ? side->Handle() : os::kNoWaitHandle};
  const int count = handles[1] == os::kNoWaitHandle ? 1 : 2;
  int64_t until = deadlineUs;
  if (side != nullptr) until = std::min(until, side->NextDueUs());
  int which = clock->WaitUntil(wake, until, handles, count);
  if (side != nullptr && !stopRequested) {
    const int64_t now = clock->NowUs();
    if (which == 2) side->OnSignaled(now);
    if (side->NextDueUs() <= now) side->OnDue(now);
    if (connectNow) return kMoved;
  }
  if (which == 2) return LinkClock::kWoken;
  if (which == LinkClock::kDeadline && clock->NowUs() < deadlineUs) return LinkClock::kWoken;
  return which;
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
    int which = WaitInAttempt(deadline, wait.handle);
    if (which == kMoved) {
      os::SocketConnectAbandon(s, &wait);
      return kMoved;
    }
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
  // Given up on at a stop or a move, the lookup's thread ends on its own and
  // throws its result away.
  os::WaitHandle done = job->done.Handle();
  while (!job->finished) {
    if (stopRequested) return LookupOutcome::kStopped;
    if (WaitInAttempt(LinkClock::kNever, done) == kMoved) return LookupOutcome::kMoved;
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

void Device::ReleaseSocket() {
  const int32_t left = --socketUsers;
  if ((left & kSocketUserMask) == 0 && left >= kSocketCloser) socketUnused.Set();
}

void Device::WaitUntilUnused() {
  if ((socketUsers & kSocketUserMask) == 0) return;
  // The calls that use a socket (a send, a look at its buffer) never wait,
  // so this is over at once; the last user's release, which sees this
  // closer counted, wakes the wait. A set left over from an earlier closer
  // ends a wait early, and the count is looked at again.
  socketUsers += kSocketCloser;
  while ((socketUsers & kSocketUserMask) != 0) socketUnused.Wait(kUnusedRecheckUs);
  socketUsers -= kSocketCloser;
}

void Device::CloseWhenUnused(os::Socket s) {
  WaitUntilUnused();
  os::SocketClose(s);
}

int32_t Device::Send(const std::string& message, bool logged) {
  os::Socket s = socket;
  if (s == os::kInvalidSocket) return 1;
  if (logged) CLog::Instance()->Print("TX: %dB", static_cast<int>(message.size()));
  const int length = static_cast<int>(message.size());
  bool whole = false;
  if (AcquireSocket(s)) {
    {
      ScopedLock<Mutex> lock(sendLock);
      // What a send leaves over goes out at once; a send that takes nothing
      // more (the module stopped reading) ends the link, so that the module
      // never reads a cut request run into the next one.
      int sent = 0;
      do {
        int n = os::SocketSend(s, message.data() + sent, length - sent);
        if (n < 0 || (n == 0 && length > 0)) break;
        sent += n;
      } while (sent < length);
      whole = sent == length;
    }
    ReleaseSocket();
  }
  if (!whole) {
    CLog::Instance()->Print("Device: socket send error");
    CloseSocketIf(s);
    return 2;
  }
  return 0;
}

os::Socket Device::TakeLink(os::Socket only) {
  ScopedLock<Mutex> lock(linkLock);
  os::Socket taken = os::kInvalidSocket;
  if (only == os::kInvalidSocket) {
    taken = socket.exchange(os::kInvalidSocket);
  } else {
    os::Socket expected = only;
    if (socket.compare_exchange_strong(expected, os::kInvalidSocket)) taken = only;
  }
  if (only == os::kInvalidSocket || taken != os::kInvalidSocket) connected = false;
  return taken;
}

int32_t Device::CloseSocket() {
  // A use held across the exchange: the receive thread, which closes the
  // handle once it sees the link end, waits for it before it does.
  ++socketUsers;
  os::Socket s = TakeLink();
  if (s != os::kInvalidSocket) os::SocketShutdownBoth(s);  // the module hears of it at once
  ReleaseSocket();
  if (s != os::kInvalidSocket) Ended(s);
  return 0;
}

bool Device::CloseSocketIf(os::Socket s, bool wakeSupervisor) {
  if (s == os::kInvalidSocket) return false;
  ++socketUsers;
  const bool closed = TakeLink(s) == s;
  if (closed) os::SocketShutdownBoth(s);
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

void Device::Unref(LinkRun* run) {
  if (--run->refs == 0) delete run;
}

void Device::ThreadEnded(LinkRun* run, Atomic<bool>& exited, Event& done,
                         Atomic<os::ThreadId>& id) {
  // The last of the two finishes the end when no Stop waits for it: one from
  // a host callback (the host then hears the link is down from here), or
  // one that gave up (its gate is shut: the next whole Stop tells).
  // A Stop that waits for the run finishes it itself, and tells.
  bool finish = false;
  const bool last = --run->threads == 0;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    id = 0;
    exited = true;
    done.Set();
    const uint32_t state = run->state;
    if (last && run->stopsWaiting == 0 &&
        (state & (LinkRun::kSelfStop | LinkRun::kGaveUp)) != 0) {
      finish = run->TakeEnd();
    }
  }
  // A Stop that sees done may let the Device and the library go (this
  // thread holds its own reference on the library) unless this thread took
  // the end, which that Stop then waits for.
  if (finish) FinishEnd(run, !run->Has(LinkRun::kGaveUp));
  Unref(run);
}

void Device::FinishEnd(LinkRun* run, bool tell) {
  // Both threads are out of the host: what the host last heard is mended
  // here, before the next run can change it.
  if (tell && onEnd != nullptr) onEnd(onEndArg);
  run->told = tell;
  std::string line;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    CloseThreadHandle(&run->workerThread);
    CloseThreadHandle(&run->keepaliveThread);
    {
      ScopedLock<Mutex> handoffGuard(handoffLock);
      if (handoff != os::kInvalidSocket) {
        os::SocketClose(handoff);  // no thread of the run is left to use it
        handoff = os::kInvalidSocket;
      }
    }
    run_ = nullptr;
    LinkRun* next = next_;
    next_ = nullptr;
    if (next != nullptr && !BeginLocked(next, &line)) {
      Unref(next);
      next = nullptr;
    }
    if (next == nullptr && socketsStarted) {
      os::SocketsCleanup();
      socketsStarted = false;
    }
  }
  run->ended.Set();
  Unref(run);  // the Device's own
  if (!line.empty()) CLog::Instance()->Print("%s", line.c_str());
}

int32_t Device::Stop() {
  CLog* log = CLog::Instance();
  // From a host callback on a link thread: that thread ends once the
  // callback returns, and the other one with it; waiting here would wait for
  // itself.
  const bool selfStop = OnLinkThread();
  LinkRun* run = nullptr;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    // This Stop comes after that Start.
    if (next_ != nullptr) {
      Unref(next_);
      next_ = nullptr;
    }
    run = run_;
    // Nothing runs: an empty run, so that this Stop tells the host the link
    // is down as any other.
    if (run == nullptr) run = EmptyRunLocked();
    ++run->refs;
    if (!selfStop) ++run->stopsWaiting;
    run->state.fetch_or(LinkRun::kStopped | (selfStop ? LinkRun::kSelfStop : 0));
    // The run's link work ends here, while it is surely the current one.
    ScopedLock<Mutex> link(linkLock);
    stopping = true;
    active = false;
  }
  log->Print("Device: Closing connection");
  // The lines may take the host a while, and another Stop may end this run
  // meanwhile and a Start begin the next: what follows is done to this run
  // only, never to a later one.
  EndLinkOf(run);
  // Said before the threads are told, so that it comes before their exit
  // lines, which come at once.
  if (!selfStop) log->Print("Device: Waiting for worker thread termination");
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    if (run_ == run) stopRequested = true;
  }
  // Each thread wakes from its one wait (a connect, a lookup, a read, the
  // next tick) and ends.
  wake.Set();
  receiveWake.Set();
  if (selfStop) {
    Unref(run);
    return 0;
  }
  // The host's thread takes the messages sent to it meanwhile, so that a
  // host whose callbacks wait for that thread (a synchronous log to its UI)
  // does not deadlock; a thread still stuck in a callback after the limit
  // ends on its own.
  const int64_t deadline = os::MonotonicNowUs() + kStopWaitUs;
  bool ended = WaitForEnd(run->workerExited, run->workerDone, deadline);
  log->Print("Device: Waiting for ka thread termination");
  ended = WaitForEnd(run->keepaliveExited, run->keepaliveDone, deadline) && ended;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    --run->stopsWaiting;
    if (!ended) {
      // The run's threads call the host no more; this run's alone.
      run->gate = false;
      run->state.fetch_or(LinkRun::kGaveUp);
    }
  }
  if (!ended) {
    // Unless the last one ended just now, it lets go of the run itself.
    ended = run->threads == 0 && run->TakeEnd();
    if (!ended) {
      log->Print("Device: a link thread is still inside a host callback; it ends on its own");
      Unref(run);
      return 0;
    }
    log->Print("Device: ka thread terminated");
    WaitForThreadsGone(*run, deadline);
    FinishEnd(run, true);
    Unref(run);
    return 0;
  }
  log->Print("Device: ka thread terminated");
  if (run->TakeEnd()) {
    WaitForThreadsGone(*run, deadline);
    FinishEnd(run, true);
  } else {
    // A second Stop at once, or the last thread of a run whose Stop gave up
    // or came from a callback, finishes it.
    while (!run->ended.WaitTakingSentMessages(os::kWaitForever)) {
    }
    // Finished without a word to the host (its Stop gave up): this whole
    // Stop tells, unless a run that began meanwhile does.
    if (!run->told) TellEnd();
  }
  Unref(run);
  return 0;
}

void Device::EndLinkOf(LinkRun* run) {
  os::Socket s = os::kInvalidSocket;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    if (run_ != run) return;
    // A use held across the exchange, as in CloseSocket.
    ++socketUsers;
    s = TakeLink();
  }
  if (s != os::kInvalidSocket) os::SocketShutdownBoth(s);
  ReleaseSocket();
  if (s != os::kInvalidSocket) Ended(s);
}

LinkRun* Device::EmptyRunLocked() {
  LinkRun* run = new LinkRun(*this, config_);
  run->workerExited = true;
  run->keepaliveExited = true;
  run->workerDone.Set();
  run->keepaliveDone.Set();
  run->state = LinkRun::kStopped;
  run_ = run;
  return run;
}

void Device::TellEnd() {
  LinkRun* empty = nullptr;
  {
    ScopedLock<Mutex> lock(lifecycleLock);
    if (run_ == nullptr) empty = EmptyRunLocked();
  }
  if (empty != nullptr && empty->TakeEnd()) FinishEnd(empty, true);
}
