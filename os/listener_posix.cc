/*
 * Implements the listening side on BSD sockets: a socket is bound, set to listen, waited on and
 * then accepted from. Failures come back as false, 0 or -1, with the reason left in errno.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "os/listener.h"
#include "os/sockaddr_posix.h"

namespace os {

bool SocketSetReuseAddress(Socket socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool SocketBind(Socket socket, const SocketAddress& address) {
  const sockaddr_in local = ToSockaddr(address);
  return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool SocketListen(Socket socket, int backlog) {
  return listen(socket, backlog) == 0;
}

Socket SocketAccept(Socket listener) {
  // Close-on-exec, so that no child process keeps the connection open.
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

uint16_t SocketLocalPort(Socket socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // After a bind to port 0 this yields the port the system picked.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

bool SocketWaitReadable(Socket socket, int milliseconds) {
  pollfd entry{socket, POLLIN, 0};
  // Only a timeout gives 0. An error (-1, a signal's EINTR included) or a hang-up counts as
  // readable, so the next call on the socket reports it; a negative time waits without limit.
  return poll(&entry, 1, milliseconds) != 0;
}

bool SocketSetAbortiveClose(Socket socket) {
  // Lingering switched on with zero seconds: close also throws away data not yet sent.
  linger value{1, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

}  // namespace os
