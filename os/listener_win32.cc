/*
 * Implements the listening side on Winsock, so SocketsStartup must have succeeded before any of
 * these calls. Failures come back as false, 0 or an invalid socket, with the reason left to
 * SocketLastError.
 */
#include <cstring>

#include "os/listener.h"
#include "os/sockaddr_win32.h"

namespace os {

bool SocketSetReuseAddress(Socket socket) {
  BOOL on = TRUE;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

bool SocketBind(Socket socket, const SocketAddress& address) {
  const sockaddr_in local = ToSockaddr(address);
  return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool SocketListen(Socket socket, int backlog) {
  return listen(socket, backlog) == 0;
}

Socket SocketAccept(Socket listener) {
  return accept(listener, nullptr, nullptr);
}

uint16_t SocketLocalPort(Socket socket) {
  sockaddr_in local{};
  int length = sizeof local;
  // Fails on a socket that is not bound yet, hence 0 before SocketBind.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

bool SocketWaitReadable(Socket socket, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  // The second field is in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // Winsock ignores the first argument. Only a timeout gives 0; SOCKET_ERROR is nonzero and so
  // counts as readable.
  return select(0, &readable, nullptr, nullptr, &timeout) != 0;
}

bool SocketSetAbortiveClose(Socket socket) {
  // On with zero seconds: closesocket returns at once and drops unsent data.
  linger value{1, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

}  // namespace os
