#include <cstring>

#include "os/datagram.h"
#include "os/socket.h"
#include "os/sockaddr_win32.h"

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
  // Not inherited, so that no child process keeps the port.
  Socket s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == kInvalidSocket) return s;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  sockaddr_in local = Address(loopback, port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SocketClose(s);
    return kInvalidSocket;
  }
  return s;
}

int DatagramReceive(Socket socket, void* buffer, int length, DatagramPeer* from) {
  sockaddr_in peer{};
  int size = sizeof peer;
  int got = recvfrom(socket, static_cast<char*>(buffer), length, 0,
                     reinterpret_cast<sockaddr*>(&peer), &size);
  // A datagram longer than the buffer comes cut, as on POSIX.
  if (got == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEMSGSIZE) return -1;
    got = length;
  }
  memcpy(from->address, &peer.sin_addr, 4);
  from->port = ntohs(peer.sin_port);
  return got;
}

bool DatagramSend(Socket socket, const void* data, int length, const DatagramPeer& to) {
  sockaddr_in peer = Address(to.address, to.port);
  return sendto(socket, static_cast<const char*>(data), length, 0,
                reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == length;
}

}  // namespace os
