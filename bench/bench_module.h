// The I/O module's side of the link, driven by the bench: accepts the
// plugin's connections on 127.0.0.1 one after another, drains its requests,
// and sends frames exactly when the bench says so (or answers each request
// with one frame, like the real module, when asked to).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "os/types.h"

namespace bench {

// The 16-byte reply whose odd bytes carry mask's bits (input 1 = bit 0).
std::string FrameFor(uint8_t mask);

class BenchModule {
 public:
  ~BenchModule() { Stop(); }

  // Listens on port with backlog and starts the accepting thread.
  bool Start(uint16_t port, int backlog = 4);
  void Stop();

  // Sends bytes on the current connection from the calling thread.
  bool Send(const std::string& bytes);
  bool SendBytes(const char* data, int length);
  // Ends the current connection with a reset (the module's power cut).
  void Reset();
  // Fills the listen backlog with a connection of the bench's own that is
  // never accepted, so that the plugin's next connect blocks.
  bool FillBacklog(uint16_t port);

  // Written by the module thread, read by the bench's main thread.
  std::atomic<int> connections{0};
  std::atomic<int> closedByPeer{0};  // connections the plugin closed
  std::atomic<int> requestBytes{0};
  // Request bytes on the current connection: 11 or more once the plugin's
  // preamble has come in, so the module is ready to send on it.
  std::atomic<int> currentRequestBytes{0};
  // Set by the bench before Start; when set, each 11 request bytes get one
  // frame of answerMask back.
  std::atomic<bool> answerRequests{false};
  std::atomic<int> answerMask{0};
  // With answerRequests: only the first request of each connection (the
  // preamble) is answered, then the module stays silent.
  std::atomic<bool> answerFirstOnly{false};
  // When the module accepted its first connections (bench clock, ns), and
  // when the first and the second request of the current connection (the
  // preamble and the first keepalive) were complete; 0 until then.
  static constexpr int kAcceptTimes = 8;
  std::atomic<int64_t> acceptNs[kAcceptTimes] = {};
  std::atomic<int64_t> firstRequestNs{0};
  std::atomic<int64_t> secondRequestNs{0};
  // How long the module thread waits at a time before it looks at Stop.
  int waitSliceMs = 20;
  // Set before Start: at the plugin's FIN the connection stays open and
  // silent until the next one comes (a module that keeps its side open).
  std::atomic<bool> ignoreFin{false};
  // Stops accepting after this many connections (the backlog then fills up).
  std::atomic<int> acceptLimit{1 << 30};

 private:
  void Run();
  void Serve(os::Socket connection);

  os::Socket listener_ = os::kInvalidSocket;                // module thread after Start
  std::atomic<os::Socket> connection_{os::kInvalidSocket};  // module thread; Send reads it
  os::Socket filler_ = os::kInvalidSocket;                  // main thread
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
