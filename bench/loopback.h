// Both ends of a TCP connection on 127.0.0.1, for the bench programs.
#pragma once

#include <cstdint>

#include "os/socket.h"
#include "os/types.h"

namespace bench {

// Starts the sockets library once for the process; false if it cannot.
bool StartSockets();

// 127.0.0.1:port.
os::SocketAddress LoopbackAddress(uint16_t port);

// A socket listening on 127.0.0.1:port with the given backlog, or
// kInvalidSocket.
os::Socket ListenLoopback(uint16_t port, int backlog);

// A socket connected to 127.0.0.1:port (blocking), or kInvalidSocket.
os::Socket ConnectLoopback(uint16_t port);

// Sends all of data; false on a socket error.
bool SendAll(os::Socket socket, const void* data, int length);

}  // namespace bench
