#include "device/device.h"

#include "common/log.h"
#include "device/link_threads.h"
#include "device/host_lookup.h"
#include "os/clock.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

constexpr unsigned kSendTimeoutMs = 3000;
// How long Stop waits for the link threads, on the host's thread.
constexpr int64_t kStopWaitUs = 2000000;

// Waits until deadline for the end of a link thread that Start made: its
// done event, which it sets after its exit flag as its very last act (so
// that the event is not destroyed under a Set still in progress). False if
// it has not ended.
bool WaitForEnd(os::ThreadHandle thread, const std::atomic<bool>& exited, Event& done,
                int64_t deadline) {
  if (thread == os::kInvalidThread) return true;  // none ran
  for (;;) {
    int64_t left = deadline - os::MonotonicNowUs();
    if (left <= 0) return false;
    // A Set left over from an earlier run is told apart by the flag.
    if (done.WaitTakingSentMessages(left) && exited) return true;
  }
}

// Creates one link thread; on failure its exit flag stays set, so that Stop
// does not wait for a thread that never ran.
void StartThread(os::ThreadProc proc, Device* device, std::atomic<bool>* exited,
                 os::ThreadHandle* handle, const char* name) {
  exited->store(false);
  if (!os::ThreadStart(proc, device, handle)) {
    *handle = os::kInvalidThread;
    exited->store(true);
    CLog::Instance()->Print("Device: failed to start the %s thread", name);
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
  host = host_;
  port = port_;
  preamble = preamble_;
  keepalivePeriodMs = keepalivePeriodMs_;
  keepaliveMsg = keepaliveMsg_;
  return 0;
}

int32_t Device::Start() {
  ScopedLock<Mutex> lock(stateLock);
  // One pair of link threads per Device: a second Start while either still
  // runs changes nothing.
  if (!workerExited || !keepaliveExited) return 0;
  active = true;
  stopRequested = false;
  stopping = false;
  keepalivePending = -1;
  if (!socketsStarted) {
    int error = os::SocketsStartup();
    if (error != 0) {
      CLog::Instance()->Print("WSAStartup failed: %d", error);
      return 1;
    }
    socketsStarted = true;
  }
  // Handles left from an earlier run belong to threads that have ended.
  CloseThreadHandle(&keepaliveThread);
  CloseThreadHandle(&workerThread);
  StartThread(ConnKeepaliveProc, this, &keepaliveExited, &keepaliveThread, "ka");
  StartThread(WorkerProc, this, &workerExited, &workerThread, "worker");
  return 0;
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

  os::Socket s = os::SocketCreateStream(address.family);
  if (s == os::kInvalidSocket) {
    log->Print("Failed to create socket");
    return -3;
  }
  ++links;
  socket = s;
  // Stop closes socket without a lock before it waits for stateLock; a
  // socket stored after that close is given up here, or closed by Stop's
  // second close, which also ends a connect blocked on it.
  if (stopping || !AcquireSocket(s)) {
    log->Print("Device: Connect: stopping");
    CloseSocketIf(s);
    return -4;
  }
  bool timeoutSet = os::SocketSetSendTimeout(s, kSendTimeoutMs);
  // Where only a close ends a blocked connect, the connect runs without a
  // use of s, so that Stop's close comes at once; no other thread uses a
  // socket that is not yet a link, and this one touches s no more once the
  // connect failed.
  if (!os::SocketShutdownEndsConnect()) ReleaseSocket();
  bool linked = timeoutSet && os::SocketConnect(s, address);
  int error = linked ? 0 : os::SocketLastError();
  if (os::SocketShutdownEndsConnect()) ReleaseSocket();
  if (!timeoutSet) {
    log->Print("Failed to set socket send timeout");
    CloseSocketIf(s);
    return -3;
  }
  if (!linked) {
    log->Print("Connection failed, WSA error %d", error);
    CloseSocketIf(s);  // unless Stop has closed it already
    return -4;
  }
  log->Print("Connected to device");
  if (Send(preamble) != 0) {
    log->Print("Failed to send preamble commands to device");
    CloseSocketIf(s);
    return -5;
  }
  // A new link awaits no reply yet: a count left from the old one would
  // drop it early.
  keepalivePending = -1;
  linkPolled = false;
  connected = true;
  // A close between the preamble and here must not leave connected set on
  // a link that is gone.
  if (socket != s) connected = false;
  return 0;
}

Device::LookupOutcome Device::LookUp(os::SocketAddress* address, int* error) {
  // A dotted address needs no name server, and so no thread of its own.
  if (lookup == os::LookupHost && os::ParseDottedAddress(host.c_str(), address)) {
    return LookupOutcome::kFound;
  }
  std::shared_ptr<HostLookup> job = StartHostLookup(host, lookup);
  if (!job) return lookup(host.c_str(), address, error) ? LookupOutcome::kFound
                                                        : LookupOutcome::kFailed;
  {
    ScopedLock<Mutex> lock(lookupLock);
    lookupInFlight = job;
  }
  // Stop sets stopping before it looks at lookupInFlight: one of the two
  // sees the other.
  while (!job->finished && !stopping) job->done.Wait(os::kWaitForever);
  {
    ScopedLock<Mutex> lock(lookupLock);
    lookupInFlight.reset();
  }
  if (!job->finished) return LookupOutcome::kStopped;
  *address = job->address;
  *error = job->error;
  return job->found ? LookupOutcome::kFound : LookupOutcome::kFailed;
}

int32_t Device::Send(const std::string& message, bool logged) {
  ScopedLock<Mutex> lock(stateLock);
  os::Socket s = socket;
  if (s == os::kInvalidSocket) return 1;
  if (logged) CLog::Instance()->Print("TX: %dB", static_cast<int>(message.size()));
  int sent = -1;
  if (AcquireSocket(s)) {
    sent = os::SocketSend(s, message.data(), static_cast<int>(message.size()));
    ReleaseSocket();
  }
  if (sent < 0) {
    CLog::Instance()->Print("Device: socket send error");
    CloseSocket();
    return 2;
  }
  return 0;
}

int32_t Device::CloseSocket() {
  os::Socket s = socket.exchange(os::kInvalidSocket);
  if (s != os::kInvalidSocket) Retire(s);
  connected = false;
  wake.Set();
  return 0;
}

bool Device::CloseSocketIf(os::Socket expected, bool wakeSupervisor) {
  if (expected == os::kInvalidSocket ||
      !socket.compare_exchange_strong(expected, os::kInvalidSocket)) {
    return false;
  }
  Retire(expected);
  connected = false;
  if (wakeSupervisor) wake.Set();
  return true;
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
  // Checked after counting: a close that took s out before this either sees
  // the count or is seen here.
  if (socket == s) return true;
  ReleaseSocket();
  return false;
}

void Device::ReleaseSocket() {
  if (--socketUsers == 0) CloseRetired();
}

void Device::Retire(os::Socket s) {
  // Ends the calls blocked on s; the handle itself is closed only once no
  // thread uses s.
  os::SocketWakeBlockedCalls(s);
  bool parked = false;
  for (std::atomic<os::Socket>& slot : retiredSockets) {
    os::Socket empty = os::kInvalidSocket;
    if (slot.compare_exchange_strong(empty, s)) {
      parked = true;
      break;
    }
  }
  if (!parked) {
    os::SocketClose(s);  // not expected: more closes in flight than slots
    return;
  }
  if (socketUsers == 0) CloseRetired();
}

void Device::CloseRetired() {
  for (std::atomic<os::Socket>& slot : retiredSockets) {
    os::Socket s = slot.exchange(os::kInvalidSocket);
    if (s != os::kInvalidSocket) os::SocketClose(s);
  }
}

int32_t Device::Stop() {
  CLog* log = CLog::Instance();
  // Without a lock first: a reconnect blocked in connect() holds stateLock,
  // and closing its socket ends it at once.
  stopping = true;
  active = false;
  CloseSocket();
  {
    ScopedLock<Mutex> lock(stateLock);
    active = false;
    log->Print("Device: Closing connection");
    CloseSocket();
  }
  // From a host callback on a link thread: that thread ends once the
  // callback returns, and the other one with it; waiting here would wait for
  // itself.
  bool selfStop = IsLinkThread();
  // Said before the threads are told, so that it comes before their exit
  // lines, which come at once now.
  if (!selfStop) log->Print("Device: Waiting for worker thread termination");
  // stateLock is free again, so a tick that waited for it can finish.
  stopRequested = true;
  wake.Set();
  linkUp.Set();
  {
    ScopedLock<Mutex> lock(lookupLock);
    if (lookupInFlight) lookupInFlight->done.Set();  // its Connect gives up
  }
  if (selfStop) return 0;
  // The host's thread takes the messages sent to it meanwhile, so that a
  // host whose callbacks wait for that thread (a synchronous log to its UI)
  // does not deadlock; a thread still stuck in a callback after the limit
  // ends on its own.
  int64_t deadline = os::MonotonicNowUs() + kStopWaitUs;
  // A thread seen to end lets go of its handle at once, so that a later Stop
  // does not wait for it again.
  bool ended = WaitForEnd(workerThread, workerExited, workerDone, deadline);
  if (ended) CloseThreadHandle(&workerThread);
  log->Print("Device: Waiting for ka thread termination");
  if (WaitForEnd(keepaliveThread, keepaliveExited, keepaliveDone, deadline)) {
    CloseThreadHandle(&keepaliveThread);
  } else {
    ended = false;
  }
  if (!ended) {
    // Its handle, and the sockets library it may still use, stay as they
    // are; the thread holds its own reference on this library.
    log->Print("Device: a link thread is still inside a host callback; it ends on its own");
    return 0;
  }
  log->Print("Device: ka thread terminated");
  {
    ScopedLock<Mutex> lock(stateLock);
    if (socketsStarted) {
      os::SocketsCleanup();
      socketsStarted = false;
    }
  }
  return 0;
}
