/*
 * Wraps the os socket calls so that a failed step closes the half-made socket, and the caller gets
 * either a usable one, which it must close, or kInvalidSocket.
 */
#include "bench/loopback.h"

#include "os/listener.h"
#include "os/socket.h"

namespace bench {

os::SocketAddress LoopbackAddress(uint16_t port) {
  os::SocketAddress address;
  int error = 0;
  os::LookupHost("127.0.0.1", &address, &error);  // a dotted address needs no resolver
  address.port = port;
  return address;
}

bool StartSockets() {
  // Initialised on the first call only, so a failed startup is remembered, not retried.
  static const bool started = os::SocketsStartup() == 0;
  return started;
}

os::Socket ListenLoopback(uint16_t port, int backlog) {
  // Only the family is read here, so port 0 will do.
  os::Socket listener = os::SocketCreateBlocking(LoopbackAddress(0).family);
  if (listener == os::kInvalidSocket) return listener;
  // Has to precede the bind, which is where address reuse counts.
  os::SocketSetReuseAddress(listener);
  if (!os::SocketBind(listener, LoopbackAddress(port)) || !os::SocketListen(listener, backlog)) {
    os::SocketClose(listener);
    return os::kInvalidSocket;
  }
  return listener;
}

os::Socket ConnectLoopback(uint16_t port) {
  os::Socket socket = os::SocketCreateBlocking(LoopbackAddress(0).family);
  if (socket == os::kInvalidSocket) return socket;
  if (!os::SocketConnect(socket, LoopbackAddress(port))) {
    os::SocketClose(socket);
    return os::kInvalidSocket;
  }
  return socket;
}

bool SendAll(os::Socket socket, const void* data, int length) {
  const char* next = static_cast<const char*>(data);
  // A send may take part of the data: of 16 bytes with 10 sent, 6 remain for the next pass.
  while (length > 0) {
    int sent = os::SocketSend(socket, next, length);
    // Zero also ends the loop, which would otherwise make no progress.
    if (sent <= 0) return false;
    next += sent;
    length -= sent;
  }
  return true;
}

}  // namespace bench
