// Inside the POSIX backend only: a SocketAddress as the system's calls take it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "os/socket.h"

namespace os {

inline sockaddr_in ToSockaddr(const SocketAddress& address) {
  sockaddr_in result{};
  result.sin_family = static_cast<sa_family_t>(address.family);
  result.sin_port = htons(address.port);
  memcpy(&result.sin_addr, address.address, sizeof address.address);
  return result;
}

}  // namespace os
