#include "device/device.h"

#include "common/log.h"
#include "device/link_threads.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

constexpr unsigned kSendTimeoutMs = 3000;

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

  os::SocketAddress address;
  int lookupError = 0;
  if (!os::LookupHost(host.c_str(), &address, &lookupError)) {
    log->Print("Failed to resolve host address, WSA error %u", static_cast<unsigned>(lookupError));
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
  bool linked = timeoutSet && os::SocketConnect(s, address);
  int error = linked ? 0 : os::SocketLastError();
  ReleaseSocket();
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

bool Device::CloseSocketIf(os::Socket expected) {
  if (expected == os::kInvalidSocket ||
      !socket.compare_exchange_strong(expected, os::kInvalidSocket)) {
    return false;
  }
  Retire(expected);
  connected = false;
  wake.Set();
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
  if (!os::SocketWakeBlockedCalls(s)) {
    // Only a close ends a blocked call on this platform: close now.
    os::SocketShutdownBoth(s);
    os::SocketClose(s);
    return;
  }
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
  // stateLock is free again, so a tick that waited for it can finish.
  stopRequested = true;
  wake.Set();
  linkUp.Set();
  log->Print("Device: Waiting for worker thread termination");
  // Each thread sets its event just before its exit flag, so a wake may
  // come a moment before the flag: look again after a short wait.
  while (!workerExited) workerDone.Wait(100000);
  log->Print("Device: Waiting for ka thread termination");
  while (!keepaliveExited) keepaliveDone.Wait(50000);
  log->Print("Device: ka thread terminated");
  {
    ScopedLock<Mutex> lock(stateLock);
    CloseThreadHandle(&workerThread);
    CloseThreadHandle(&keepaliveThread);
    if (socketsStarted) {
      os::SocketsCleanup();
      socketsStarted = false;
    }
  }
  return 0;
}
