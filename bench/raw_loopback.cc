// The physical limits on this machine, in the kind of process the plugin runs
// in (native, or a Windows program under Wine):
//   raw_loopback pingpong [round trips] [port]  one byte there and back
//                                               between two threads
//   raw_loopback recvloop [seconds] [port]      one-byte receives from a
//                                               sender that never waits
// Prints key=value lines for scripts/bench.sh.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/loopback.h"
#include "bench/stats.h"
#include "os/listener.h"
#include "os/socket.h"

namespace {

int PingPong(int trips, uint16_t port) {
  os::Socket listener = bench::ListenLoopback(port, 1);
  if (listener == os::kInvalidSocket) return 1;
  std::thread echo([listener] {
    os::Socket peer = os::SocketAccept(listener);
    char byte;
    while (os::SocketRecv(peer, &byte, 1) == 1) {
      if (os::SocketSend(peer, &byte, 1) != 1) break;
    }
    os::SocketClose(peer);
  });
  os::Socket socket = bench::ConnectLoopback(port);
  std::vector<double> rtt;
  rtt.reserve(trips);
  const int warmup = trips / 10;
  for (int i = 0; i < warmup + trips && socket != os::kInvalidSocket; ++i) {
    char byte = static_cast<char>(i);
    int64_t start = bench::NowNs();
    if (os::SocketSend(socket, &byte, 1) != 1 || os::SocketRecv(socket, &byte, 1) != 1) break;
    if (i >= warmup) rtt.push_back(static_cast<double>(bench::NowNs() - start) / 1e3);
  }
  if (socket != os::kInvalidSocket) {
    os::SocketShutdownBoth(socket);
    os::SocketClose(socket);
  }
  echo.join();
  os::SocketClose(listener);
  printf("pingpong_trips=%zu\n", rtt.size());
  printf("pingpong_rtt_p50_us=%.1f\n", bench::Median(rtt));
  printf("pingpong_rtt_p99_us=%.1f\n", bench::Quantile(rtt, 0.99));
  return rtt.size() == static_cast<size_t>(trips) ? 0 : 1;
}

int RecvLoop(double seconds, uint16_t port, bool ownSender) {
  os::Socket listener = ownSender ? bench::ListenLoopback(port, 1) : os::kInvalidSocket;
  if (ownSender && listener == os::kInvalidSocket) return 1;
  std::atomic<bool> stop{false};
  std::thread sender([listener, &stop] {
    if (listener == os::kInvalidSocket) return;
    os::Socket peer = os::SocketAccept(listener);
    std::string block(4 * 1024, '\x01');
    while (!stop && bench::SendAll(peer, block.data(), static_cast<int>(block.size()))) {
    }
    // An orderly end, so that no thread is left blocked when the process exits.
    os::SocketShutdownBoth(peer);
    os::SocketClose(peer);
  });
  os::Socket socket = bench::ConnectLoopback(port);
  int64_t bytes = 0;
  int64_t start = bench::NowNs();
  int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  int64_t now = start;
  bool failed = socket == os::kInvalidSocket;
  char byte;
  // The clock is read once per 4096 bytes so that it costs next to nothing.
  while (!failed && now < end) {
    for (int i = 0; i < 4096; ++i) {
      if (os::SocketRecv(socket, &byte, 1) != 1) {
        failed = true;
        break;
      }
      ++bytes;
    }
    now = bench::NowNs();
  }
  stop = true;
  if (!failed) {
    // Drains what the sender still had in flight, until it closes.
    char buffer[64 * 1024];
    while (os::SocketRecv(socket, buffer, sizeof buffer) > 0) {
    }
  }
  sender.join();
  if (socket != os::kInvalidSocket) os::SocketClose(socket);
  if (listener != os::kInvalidSocket) os::SocketClose(listener);
  printf("recv1_bytes_per_s=%.0f\n", static_cast<double>(bytes) / ((now - start) / 1e9));
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (!bench::StartSockets()) return 1;
  int result = 2;
  if (mode == "pingpong") {
    result = PingPong(argc > 2 ? atoi(argv[2]) : 20000,
                      static_cast<uint16_t>(argc > 3 ? atoi(argv[3]) : 47100));
  } else if (mode == "recvloop") {
    result = RecvLoop(argc > 2 ? atof(argv[2]) : 3.0,
                      static_cast<uint16_t>(argc > 3 ? atoi(argv[3]) : 47101),
                      !(argc > 4 && std::string(argv[4]) == "external"));
  } else {
    fprintf(stderr, "usage: raw_loopback pingpong|recvloop [count|seconds] [port]\n");
  }
  fflush(stdout);
  return result;
}
