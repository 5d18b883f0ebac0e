// The plugin's receive thread with the plugin taken out, as the reference of
// the rows that time the plugin's reading: a thread that connects to the
// module as the link does (a non-blocking stream socket, the connect waited
// for), sends one status request, then waits for its read and its own wake
// event in one wait (a poll natively; an overlapped WSARecv and
// WaitForMultipleObjects on Windows), reads up to 64 bytes a call, and
// counts each whole 16-byte frame into its FrameSink as the bench host
// counts the plugin's setVariable. Nothing else: no log line, no host call.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "bench/frame_sink.h"
#include "os/socket.h"
#include "os/types.h"

namespace bench {

class ReferenceReceiver : public FrameSink {
 public:
  ~ReferenceReceiver() override { Stop(); }

  // Connects to 127.0.0.1:port and starts the thread; false when it cannot.
  bool Start(uint16_t port);
  // Wakes the thread through its event, waits for its end, closes the socket.
  void Stop();

 private:
  void Run();

  os::Socket socket_ = os::kInvalidSocket;  // the thread's while it runs
  os::EventHandle wake_ = os::kInvalidEvent;
  os::SocketRead* read_ = nullptr;  // the thread's while it runs
  std::atomic<bool> stop_{false};
  std::thread thread_;
  uint8_t frame_[16] = {};  // the thread's: the frame's bytes so far
  int frameBytes_ = 0;      // the thread's
};

}  // namespace bench
