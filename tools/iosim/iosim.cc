/*
 * Plays the module on the loopback address: it answers each fixed 11-byte request with a 16-byte
 * frame of eight inputs, and can be told to stay silent, close, reset, flood or block connects.
 * One worker thread accepts, reads and sends. Setters change flags under mutex_, which the worker
 * reads when it next needs them; calls that act on sockets are queued with Post and run on the
 * worker in order. Start opens the listener before the worker exists, and Stop joins the worker
 * before closing the sockets. Tests follow progress through counters under the same mutex.
 */
#include "tools/iosim/iosim.h"

#include <algorithm>
#include <cstdio>

#include "os/listener.h"
#include "os/sleep.h"
#include "os/socket.h"

namespace iosim {
namespace {

constexpr int kBacklog = 8;
// Bounds each idle wait of the worker, and so how late it notices a queued action or a stop.
constexpr int kPollMs = 5;

bool Loopback(os::SocketAddress* address) {
  int error = 0;
  return os::LookupHost("127.0.0.1", address, &error);
}

}  // namespace

// The length is passed because the request holds zero bytes: from the literal alone the string
// would end after 0F 64.
const std::string kRequest("\x0F\x64\x00\x00\x00\x00\x00\x00\x00\x00\x73", 11);

// Input k is bit k of mask and goes to byte 2k + 1; even bytes stay 0. Mask 0x81 sets bytes 1 and
// 15.
std::string FrameFor(uint8_t mask) {
  std::string frame(kFrameSize, '\0');
  for (int k = 0; k < 8; ++k) frame[2 * k + 1] = (mask >> k) & 1 ? '\x01' : '\x00';
  return frame;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char item[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps a byte such as 0xFF from being sign-extended and printed as FFFFFFFF. The
    // longest item, a space and two digits, fills the four chars with its terminator.
    snprintf(item, sizeof item, i ? " %02X" : "%02X", static_cast<uint8_t>(bytes[i]));
    text += item;
  }
  return text;
}

Simulator::Simulator(LogFn log) : log_(std::move(log)) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(uint16_t port) {
  if (thread_.joinable()) return false;
  // Remembered so that a Start after a failed one does not start the socket layer again, and Stop
  // cleans up once.
  if (!sockets_) sockets_ = os::SocketsStartup() == 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
    stopRequested_ = false;
  }
  // Done before the thread starts, so that when Start returns true Port() is final and a client
  // can already connect.
  if (!OpenListener(kBacklog)) return false;
  Log("listening on 127.0.0.1:" + std::to_string(Port()));
  try {
    thread_ = std::thread(&Simulator::Run, this);
  } catch (...) {
    CloseListener();
    return false;
  }
  return true;
}

// May be called twice or without a Start, but not from the worker, which cannot join itself. After
// the join no other thread uses the sockets, so they can be closed here.
void Simulator::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopRequested_ = true;
    }
    thread_.join();
  }
  CloseConnection(false, "simulator stopped");
  CloseListener();
  if (sockets_) {
    os::SocketsCleanup();
    sockets_ = false;
  }
}

uint16_t Simulator::Port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

void Simulator::Run() {
  for (;;) {
    RunActions();
    os::Socket listener, connection;
    bool accepting, finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopRequested_) break;
      listener = listener_;
      connection = connection_;
      // While the backlog is full the filler's connection must stay in the accept queue; accepting
      // it would make room for a connect.
      accepting = listening_ && !backlogFull_;
      finished = peerFinished_;
    }
    // Set when the listener wait has already served as this round's pause. Without it the last
    // branch sleeps, so that the loop does not spin when there is nothing to watch.
    bool waited = false;
    if (accepting && listener != os::kInvalidSocket) {
      // With a connection open, only a quick look for a replacing one.
      int wait = connection == os::kInvalidSocket ? kPollMs : 0;
      if (os::SocketWaitReadable(listener, wait)) AcceptOne();
      waited = wait > 0;
    }
    if (connection != os::kInvalidSocket && !finished) {
      if (os::SocketWaitReadable(connection, kPollMs)) ReadSome();
    } else if (!waited) {
      // A connection after its peer's FIN stays readable (at its end) for
      // good, so it is no longer watched.
      os::SleepMs(kPollMs);
    }
  }
}

// Returns before the action has run, so a caller that needs its effect must wait for a counter or
// a state to show it.
void Simulator::Post(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  actions_.push_back(std::move(action));
}

// The lock is released before each action, because actions take mutex_ themselves and a std::mutex
// cannot be locked twice by one thread.
void Simulator::RunActions() {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (actions_.empty()) return;
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    action();
  }
}

void Simulator::AcceptOne() {
  os::Socket accepted = os::SocketAccept(listener_);
  if (accepted == os::kInvalidSocket) return;
  // Must come before connection_ is overwritten: afterwards it would close the new socket and lose
  // the old one.
  CloseConnection(false, "replaced by a new connection");
  bool reset, close;
  int number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = accepted;
    number = ++connections_;
    // This count, pending_ and received_ start afresh with each connection; the totals of
    // connections, requests, frames and bad bytes run on.
    connectionRequests_ = 0;
    peerFinished_ = false;
    pending_.clear();
    received_.clear();
    reset = resetAfterAccept_;
    close = closeAfterAccept_;
  }
  Log("accepted connection #" + std::to_string(number));
  Changed();
  // Acted on after the lock is released, since CloseConnection takes it. A reset wins when both
  // flags are set.
  if (reset) {
    CloseConnection(true, "reset after accept");
  } else if (close) {
    CloseConnection(false, "closed after accept");
  }
}

void Simulator::ReadSome() {
  char buffer[512];
  int received = os::SocketRecv(connection_, buffer, sizeof buffer);
  // Zero bytes received means the peer's FIN, which ends the connection unless KeepAfterFin takes
  // it over.
  if (received == 0 && KeepAfterFin()) return;
  if (received <= 0) {
    CloseConnection(false, received == 0 ? "peer closed the connection" : "receive error, closing");
    return;
  }
  std::string bytes(buffer, static_cast<size_t>(received));
  Log("RX " + Hex(bytes));
  int answers = 0;
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_ += bytes;
    pending_ += bytes;
    // Match requests at the front; a byte that cannot start one is dropped.
    while (!pending_.empty() && !close) {
      // Compares only what has come: four pending bytes are matched against the first four of
      // kRequest, and the rest is awaited.
      size_t n = std::min(pending_.size(), kRequest.size());
      if (pending_.compare(0, n, kRequest, 0, n) != 0) {
        // Dropping a single byte finds a request at any offset. 01 02, then a request with a wrong
        // last byte, then a good one gives 2 + 11 = 13 bad bytes and one request.
        pending_.erase(0, 1);
        ++badBytes_;
        continue;
      }
      if (n < kRequest.size()) break;  // a request still arriving
      pending_.erase(0, kRequest.size());
      lastRequest_ = kRequest;
      ++requests_;
      ++connectionRequests_;
      // A limit of 0 means none. With 2, the first two requests of a connection are answered and
      // the third is only counted.
      if (!silent_ && (silentAfterRequests_ == 0 || connectionRequests_ <= silentAfterRequests_)) {
        ++answers;
      }
      // The request that reaches the limit is still answered, as the close comes after the
      // answers; bytes behind it are not examined.
      close = closeAfterRequests_ > 0 && connectionRequests_ >= closeAfterRequests_;
    }
  }
  Changed();
  // A failed send closes the connection inside Answer, and the check then skips the remaining
  // answers.
  for (int i = 0; i < answers && connection_ != os::kInvalidSocket; ++i) Answer();
  if (close) CloseConnection(false, "closed after the set number of requests");
}

// Setting peerFinished_ stops Run from watching the connection and SendBytes from sending on it,
// until AcceptOne clears it.
bool Simulator::KeepAfterFin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ignoreFin_) return false;
    peerFinished_ = true;
  }
  Log("peer sent its FIN; the connection stays open, nothing more is sent");
  Changed();
  return true;
}

// Uses the inputs as they are when the answer is built, not when the request came. Doubled frames
// are built under one lock and so are equal.
void Simulator::Answer() {
  std::string frames;
  int count, delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = doubleFrames_ ? 2 : 1;
    for (int i = 0; i < count; ++i) frames += FrameFor(inputs_);
    delay = byteDelayMs_;
  }
  SendBytes(frames, delay);
}

// Runs on the worker, so a byte delay also holds up reading and queued actions until the last byte
// is out. Without a connection the bytes are dropped.
void Simulator::SendBytes(const std::string& bytes, int delayMs) {
  if (connection_ == os::kInvalidSocket || bytes.empty() || PeerFinished()) return;
  if (bytes.size() <= 64) {
    Log("TX " + Hex(bytes));
  } else {
    Log("TX " + std::to_string(bytes.size()) + " bytes: " + Hex(bytes.substr(0, 32)) + " ...");
  }
  size_t step = delayMs > 0 ? 1 : bytes.size();
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (delayMs > 0 && at > 0) os::SleepMs(static_cast<unsigned>(delayMs));
    const char* data = bytes.data() + at;
    size_t left = std::min(step, bytes.size() - at);
    while (left > 0) {  // a large flood may go out in parts
      int sent = os::SocketSend(connection_, data, static_cast<int>(left));
      if (sent <= 0) {
        CloseConnection(false, "send error, closing");
        return;
      }
      data += sent;
      left -= static_cast<size_t>(sent);
    }
    // Frames count as sent once their last byte is out.
    size_t done = at + std::min(step, bytes.size() - at);
    size_t before = at;
    // Counts the frame ends this step passed. Byte by byte, at = 15 gives 16/16 - 15/16 = 1 and
    // the steps before it 0; two frames sent whole give 32/16 - 0 = 2.
    int frames = static_cast<int>(done / kFrameSize - before / kFrameSize);
    if (frames > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        framesSent_ += frames;
      }
      Changed();
    }
  }
}

bool Simulator::OpenListener(int backlog) {
  os::SocketAddress address;
  if (!Loopback(&address)) return false;
  address.port = Port();
  os::Socket listener = os::SocketCreateBlocking(address.family);
  if (listener == os::kInvalidSocket) return false;
  // Address reuse lets a restart bind the same port while connections from before are still in
  // TIME_WAIT.
  if (!os::SocketSetReuseAddress(listener) || !os::SocketBind(listener, address) ||
      !os::SocketListen(listener, backlog)) {
    Log("cannot listen on port " + std::to_string(address.port) + ", error " +
        std::to_string(os::SocketLastError()));
    os::SocketClose(listener);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = listener;
  listening_ = true;
  // Keeps the port the system chose for 0, so that a later reopening binds the same one.
  if (port_ == 0) port_ = os::SocketLocalPort(listener);
  return true;
}

// The fields are invalidated under the lock before the sockets are closed, so a second call finds
// nothing to close. port_ stays for RestartListening.
void Simulator::CloseListener() {
  os::Socket listener, filler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = listener_;
    filler = filler_;
    listener_ = filler_ = os::kInvalidSocket;
    listening_ = false;
    backlogFull_ = false;
  }
  if (filler != os::kInvalidSocket) os::SocketClose(filler);
  if (listener != os::kInvalidSocket) os::SocketClose(listener);
}

// Does nothing without a connection, so Stop and queued closes need not check for one.
void Simulator::CloseConnection(bool reset, const char* why) {
  os::Socket connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = connection_;
    connection_ = os::kInvalidSocket;
  }
  if (connection == os::kInvalidSocket) return;
  // Has to precede the close, as it decides whether the peer sees a reset or an orderly end.
  if (reset) os::SocketSetAbortiveClose(connection);
  os::SocketClose(connection);
  Log(why);
  Changed();
}

// Called without mutex_ held, so the callback may use the getters. It runs on the worker for
// traffic and on the caller's thread for Start and Stop.
void Simulator::Log(const std::string& line) {
  if (log_) log_(line);
}

void Simulator::Changed() {
  changed_.notify_all();
}

void Simulator::SetInputs(uint8_t mask) {
  bool push;
  int delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares with the old inputs, so it must come before the assignment; setting the same mask
    // again pushes nothing.
    push = push_ && mask != inputs_;
    inputs_ = mask;
    delay = byteDelayMs_;
  }
  // The frame of this change, even if another follows before it goes out.
  if (push) Post([this, mask, delay] { SendBytes(FrameFor(mask), delay); });
}

uint8_t Simulator::Inputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputs_;
}

void Simulator::SetSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

// Looked at only when a connection is accepted; one already open is not affected.
void Simulator::SetCloseAfterAccept(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  closeAfterAccept_ = on;
}

void Simulator::SetResetAfterAccept(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  resetAfterAccept_ = on;
}

void Simulator::SetSilentAfterRequests(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentAfterRequests_ = n;
}

void Simulator::SetCloseAfterRequests(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  closeAfterRequests_ = n;
}

void Simulator::SetByteDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  byteDelayMs_ = ms;
}

void Simulator::SetDoubleFrames(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  doubleFrames_ = on;
}

void Simulator::SetPush(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  push_ = on;
}

// Looked at when the FIN is read, so it must be set before the peer sends it.
void Simulator::SetIgnoreFin(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  ignoreFin_ = on;
}

void Simulator::CloseNow() {
  Post([this] { CloseConnection(false, "closed on request"); });
}

void Simulator::ResetNow() {
  Post([this] { CloseConnection(true, "reset on request"); });
}

// Takes the inputs when the action runs, unlike a push, which carries the mask of its own change.
// The byte delay does not apply.
void Simulator::Flood(int frames) {
  Post([this, frames] {
    std::string bytes;
    std::string frame = FrameFor(Inputs());
    for (int i = 0; i < frames; ++i) bytes += frame;
    SendBytes(bytes, 0);
  });
}

void Simulator::SendRaw(const std::string& bytes) {
  // Captures a copy, since the caller's string may be gone when the action runs.
  Post([this, bytes] { SendBytes(bytes, 0); });
}

void Simulator::StopListening() {
  Post([this] {
    CloseConnection(false, "module switched off");
    CloseListener();
    Log("not listening");
  });
}

void Simulator::RestartListening() {
  Post([this] {
    bool listening;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listening = listening_;
    }
    // Opening another listener would overwrite listener_ and leave the first socket open with no
    // owner.
    if (listening) return;
    if (OpenListener(kBacklog)) Log("listening again on 127.0.0.1:" + std::to_string(Port()));
    Changed();
  });
}

void Simulator::SetBacklogFull(bool on) {
  Post([this, on] {
    os::Socket listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = listening_ ? listener_ : os::kInvalidSocket;
    }
    // The listener keeps its port: a port let go even for a moment may be
    // taken as the local port of some other connection on a busy machine.
    // A listen again only sets the backlog. Backlog 0 holds one connection
    // that nobody accepts; the filler takes it, so the kernel drops every
    // further SYN and a connect blocks.
    if (listener == os::kInvalidSocket || !os::SocketListen(listener, on ? 0 : kBacklog)) {
      CloseListener();
      if (!OpenListener(on ? 0 : kBacklog)) return;
    }
    if (on) {
      // The kernel completes a loopback connect without an accept, so the worker can connect to
      // its own listener. It is done before locking, as ConnectFiller calls Port(), which takes
      // mutex_.
      os::Socket filler = ConnectFiller();
      std::lock_guard<std::mutex> lock(mutex_);
      filler_ = filler;
      backlogFull_ = true;
    } else {
      DropFiller();
    }
    Log(on ? "backlog full: connects now block" : "accepting again");
    Changed();
  });
}

os::Socket Simulator::ConnectFiller() {
  os::SocketAddress address;
  if (!Loopback(&address)) return os::kInvalidSocket;
  address.port = Port();
  os::Socket filler = os::SocketCreateBlocking(address.family);
  if (filler != os::kInvalidSocket && !os::SocketConnect(filler, address)) {
    os::SocketClose(filler);
    filler = os::kInvalidSocket;
  }
  return filler;
}

void Simulator::DropFiller() {
  os::Socket filler, listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    filler = filler_;
    listener = listener_;
    filler_ = os::kInvalidSocket;
    backlogFull_ = false;
  }
  // With no filler queued, the accept below would block the worker or take a real client's
  // connection.
  if (filler == os::kInvalidSocket) return;
  // The filler's connection is first in the accept queue: it is taken out
  // here, so that it is never counted as a connection of the plugin.
  if (listener != os::kInvalidSocket) {
    os::Socket queued = os::SocketAccept(listener);
    if (queued != os::kInvalidSocket) os::SocketClose(queued);
  }
  os::SocketClose(filler);
}

int Simulator::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int Simulator::FramesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesSent_;
}

int Simulator::BadBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badBytes_;
}

bool Simulator::HasConnection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_ != os::kInvalidSocket;
}

// peerFinished_ stays set after a close until the next accept, hence the check for a connection.
bool Simulator::PeerFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_ != os::kInvalidSocket && peerFinished_;
}

bool Simulator::Listening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listening_;
}

bool Simulator::BacklogFull() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is set even if the filler could not connect, so both are needed to tell that connects
  // block.
  return backlogFull_ && filler_ != os::kInvalidSocket;
}

std::string Simulator::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

// Holds the bytes of the latest connection and outlives its close, until the next accept clears
// it.
std::string Simulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// pred runs without mutex_, because the usual ones call getters that lock it. It is tried at least
// once, even with a zero timeout.
bool Simulator::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The slice covers a change that came between pred() and the wait.
    changed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
  }
  return true;
}

// Like the two waits below, n is a total since construction: to see a second connection, pass 2.
bool Simulator::WaitForConnections(int n, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Connections() >= n; }, timeout);
}

bool Simulator::WaitForRequests(int n, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Requests() >= n; }, timeout);
}

bool Simulator::WaitForFrames(int n, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return FramesSent() >= n; }, timeout);
}

}  // namespace iosim
