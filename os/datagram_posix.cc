/*
 * Opens, reads and writes IPv4 datagram sockets bound to loopback. Address builds the sockaddr_in
 * for binding and sending, and DatagramReceive takes one apart into a DatagramPeer, which can go
 * straight to DatagramSend to answer the sender.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "os/datagram.h"
#include "os/socket.h"
#include "os/sockaddr_posix.h"

namespace os {
namespace {

// An IPv4 address of the datagram seam as the socket calls take it.
sockaddr_in Address(const uint8_t address[4], uint16_t port) {
  SocketAddress a;
  a.family = AF_INET;
  memcpy(a.address, address, sizeof a.address);
  a.port = port;
  return ToSockaddr(a);
}

}  // namespace

Socket DatagramBindLoopback(uint16_t port) {
  // Close-on-exec, so that no child process keeps the port.
  Socket s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s == kInvalidSocket) return s;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  sockaddr_in local = Address(loopback, port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // The caller gets only kInvalidSocket back, so the descriptor would leak if it stayed open.
    SocketClose(s);
    return kInvalidSocket;
  }
  return s;
}

int DatagramReceive(Socket socket, void* buffer, int length, DatagramPeer* from) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  ssize_t got = recvfrom(socket, buffer, static_cast<size_t>(length), 0,
                         reinterpret_cast<sockaddr*>(&peer), &size);
  // An error leaves from untouched; an empty datagram is no error and returns 0 with its sender
  // filled in.
  if (got < 0) return -1;
  memcpy(from->address, &peer.sin_addr, 4);
  from->port = ntohs(peer.sin_port);
  return static_cast<int>(got);
}

bool DatagramSend(Socket socket, const void* data, int length, const DatagramPeer& to) {
  sockaddr_in peer = Address(to.address, to.port);
  return sendto(socket, data, static_cast<size_t>(length), 0,
                reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == length;
}

}  // namespace os
