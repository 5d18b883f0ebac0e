// The machine's limit on this machine, in the kind of process the plugin
// runs in (native, or a Windows program under Wine):
//   raw_loopback pingpong [round trips] [port]  one byte there and back
//                                               between two threads, with
//                                               no pause (neither sleeps)
// Prints key=value lines for scripts/bench.sh.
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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (!bench::StartSockets()) return 1;
  int result = 2;
  if (mode == "pingpong") {
    result = PingPong(argc > 2 ? atoi(argv[2]) : 20000,
                      static_cast<uint16_t>(argc > 3 ? atoi(argv[3]) : 47100));
  } else {
    fprintf(stderr, "usage: raw_loopback pingpong [count] [port]\n");
  }
  fflush(stdout);
  return result;
}
