/*
 * Plays the device end of the link on one thread: Run accepts a connection, Serve reads its
 * requests until it ends, and only then is the next accepted. The bench's threads reach the
 * current connection through connection_. Whoever exchanges it for kInvalidSocket, Run or Reset,
 * closes it, so it is closed once.
 */
#include "bench/bench_module.h"

#include <chrono>

#include "bench/bench_clock.h"
#include "bench/loopback.h"
#include "os/listener.h"
#include "os/socket.h"

namespace bench {

// Bit k goes to byte 2k + 1: mask 0x42 has bits 1 and 6 set, so bytes 3 and 13 become 1.
std::string FrameFor(uint8_t mask) {
  std::string frame(16, '\0');
  for (int k = 0; k < 8; ++k) frame[2 * k + 1] = static_cast<char>((mask >> k) & 1);
  return frame;
}

bool BenchModule::Start(uint16_t port, int backlog) {
  if (!StartSockets()) return false;
  listener_ = ListenLoopback(port, backlog);
  if (listener_ == os::kInvalidSocket) return false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void BenchModule::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // Run and Serve both wait on listener_, so the thread must end before it is closed.
  thread_.join();
  os::SocketClose(listener_);
  listener_ = os::kInvalidSocket;
  if (filler_ != os::kInvalidSocket) os::SocketClose(filler_);
  filler_ = os::kInvalidSocket;
}

bool BenchModule::Send(const std::string& bytes) {
  return SendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

bool BenchModule::SendBytes(const char* data, int length) {
  os::Socket connection = connection_;
  return connection != os::kInvalidSocket && SendAll(connection, data, length);
}

void BenchModule::Reset() {
  os::Socket connection = connection_.exchange(os::kInvalidSocket);
  if (connection == os::kInvalidSocket) return;
  os::SocketSetAbortiveClose(connection);
  os::SocketClose(connection);
}

bool BenchModule::FillBacklog(uint16_t port) {
  filler_ = ConnectLoopback(port);
  return filler_ != os::kInvalidSocket;
}

// Waits in slices of waitSliceMs so that Stop is seen wherever the thread is.
void BenchModule::Run() {
  while (!stop_) {
    if (connections >= acceptLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitSliceMs));
      continue;
    }
    if (!os::SocketWaitReadable(listener_, waitSliceMs)) continue;
    os::Socket connection = os::SocketAccept(listener_);
    if (connection == os::kInvalidSocket) continue;
    int64_t now = NowNs();
    // Cleared before connections goes up, so a bench that sees the new count does not read the
    // previous connection's figures.
    currentRequestBytes = 0;
    firstRequestNs = 0;
    secondRequestNs = 0;
    connection_ = connection;
    if (connections < kAcceptTimes) acceptNs[connections] = now;
    connections++;
    Serve(connection);
    os::Socket left = connection_.exchange(os::kInvalidSocket);
    if (left != os::kInvalidSocket) os::SocketClose(left);
  }
  Reset();
}

void BenchModule::Serve(os::Socket connection) {
  int pending = 0;   // request bytes not yet answered
  int answered = 0;  // requests of this connection answered
  char buffer[256];
  while (!stop_ && connection_ == connection) {
    if (!os::SocketWaitReadable(connection, waitSliceMs)) continue;
    int received = os::SocketRecv(connection, buffer, sizeof buffer);
    if (received <= 0) {
      closedByPeer++;
      if (received == 0 && ignoreFin) {
        // A readable listener means the next connection has come; returning lets Run close this
        // one and accept it.
        while (!stop_ && connection_ == connection && !os::SocketWaitReadable(listener_, waitSliceMs)) {
        }
      }
      return;
    }
    int64_t now = NowNs();
    requestBytes += received;
    int before = currentRequestBytes.fetch_add(received);
    // Stamps only the receive that crosses the mark: from 8 bytes, 6 more make 14 and complete the
    // first request.
    if (before < 11 && before + received >= 11) firstRequestNs = now;
    if (before < 22 && before + received >= 22) secondRequestNs = now;
    pending += received;
    // Requests may arrive joined or split: 25 pending bytes count as two, and 3 stay for the next
    // receive. Unanswered requests are used up too.
    for (; pending >= 11; pending -= 11) {
      if (!answerRequests || (answerFirstOnly && answered > 0)) continue;
      Send(FrameFor(static_cast<uint8_t>(answerMask.load())));
      answered++;
    }
  }
}

}  // namespace bench
