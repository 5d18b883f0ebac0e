/*
 * Carries bytes from the module's loopback socket to the FrameSink: Start connects, sends the
 * request and launches the thread, and Run gathers the replies into frames and reports each
 * through Took. Stop joins the thread before it releases the socket, read and event that thread
 * uses.
 */
#include "bench/reference_receiver.h"

#include "bench/bench_clock.h"
#include "bench/loopback.h"
#include "os/event.h"
#include "status/Gpiovoxmirape08.h"

namespace bench {

// On false, whatever was already created stays in the members until Stop, which the destructor
// also runs.
bool ReferenceReceiver::Start(uint16_t port) {
  if (!StartSockets()) return false;
  wake_ = os::EventCreate();
  read_ = os::SocketReadCreate();
  const os::SocketAddress address = LoopbackAddress(port);
  socket_ = os::SocketCreateStream(address.family);
  if (wake_ == os::kInvalidEvent || read_ == nullptr || socket_ == os::kInvalidSocket) return false;
  os::ConnectWait wait;
  int error = 0;
  int outcome = os::SocketConnectStart(socket_, address, &wait, &error);
  // 1 means the connect is still pending; a finish of -1 waits again, with a fresh time limit each
  // round.
  if (outcome == 1) {
    do {
      if (os::EventWaitAny(wake_, &wait.handle, 1, 5000000) != 1) {
        os::SocketConnectAbandon(socket_, &wait);
        return false;
      }
      outcome = os::SocketConnectFinish(socket_, &wait);
    } while (outcome == -1);
  }
  if (outcome != 0) return false;
  // The request the plugin sends on connecting: the module is then ready.
  if (os::SocketSend(socket_, statusRequest.data(), static_cast<int>(statusRequest.size())) !=
      static_cast<int>(statusRequest.size()))
    return false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ReferenceReceiver::Stop() {
  if (thread_.joinable()) {
    // Set before the event, so that the woken thread finds it true at its loop test instead of
    // waiting again.
    stop_ = true;
    os::EventSet(wake_);
    thread_.join();
  }
  if (socket_ != os::kInvalidSocket) {
    if (read_ == nullptr || !os::SocketReadClose(read_, socket_)) {
      if (read_ == nullptr) os::SocketClose(socket_);
      read_ = nullptr;  // still in the system's hands: left as it is
    }
    socket_ = os::kInvalidSocket;
  }
  os::SocketReadDestroy(read_);
  read_ = nullptr;
  os::EventDestroy(wake_);
  wake_ = os::kInvalidEvent;
}

// The link's receive loop (device/link_reader.cc) without the Device: start
// the read, wait for it or the wake event, finish it, take its bytes.
void ReferenceReceiver::Run() {
  while (!stop_) {
    int error = 0;
    if (!os::SocketReadStart(read_, socket_, &error)) return;
    os::WaitHandle readable = os::SocketReadHandle(read_, socket_);
    if (os::EventWaitAny(wake_, &readable, 1, os::kWaitForever) != 1) continue;
    int received = os::SocketReadFinish(read_, socket_, &error);
    if (received == -2) continue;  // nothing yet
    if (received <= 0) return;
    const uint8_t* bytes = os::SocketReadBytes(read_);
    // A read may end inside a frame, so frameBytes_ carries over: 10 bytes, then 22, complete two
    // frames.
    for (int i = 0; i < received; ++i) {
      frame_[frameBytes_++] = bytes[i];
      if (frameBytes_ < kReplyFrameSize) continue;
      frameBytes_ = 0;
      int mask = 0;
      // Input k is byte 2k+1: nonzero bytes 1 and 5 give mask 5.
      for (int k = 0; k < kInputCount; ++k) {
        if (frame_[2 * k + 1] != 0) mask |= 1 << k;
      }
      Took(mask, NowNs());
    }
  }
}

}  // namespace bench
