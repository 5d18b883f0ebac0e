// Datagram sockets on 127.0.0.1, for the name server that tests and the
// bench play; the plugin itself never uses one. A socket here is closed with
// SocketClose and waited on with SocketWaitReadable (os/listener.h).
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

// Where a datagram came from, to send the answer back to.
struct DatagramPeer {
  uint8_t address[4] = {0, 0, 0, 0};  // network order
  uint16_t port = 0;                  // host order
};

// A datagram socket bound to 127.0.0.1:port, or kInvalidSocket.
Socket DatagramBindLoopback(uint16_t port);
// Bytes of the next datagram (cut to length), or -1 on an error.
int DatagramReceive(Socket socket, void* buffer, int length, DatagramPeer* from);
bool DatagramSend(Socket socket, const void* data, int length, const DatagramPeer& to);

}  // namespace os
