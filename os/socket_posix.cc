#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "os/event.h"
#include "os/socket.h"
#include "os/sockaddr_posix.h"

namespace os {

const int kSocketTimedOut = ETIMEDOUT;

int SocketsStartup() {
  return 0;
}

void SocketsCleanup() {}

int SocketLastError() {
  return errno;
}

bool LookupHost(const char* host, SocketAddress* result, int* error) {
  // The reentrant lookup: the simulator and a test look hosts up on threads
  // of their own while the supervisor does.
  hostent storage{};
  hostent* entry = nullptr;
  char buffer[8192];
  if (gethostbyname_r(host, &storage, buffer, sizeof buffer, &entry, error) != 0 ||
      entry == nullptr || entry->h_addr_list[0] == nullptr) {
    if (*error == 0) *error = HOST_NOT_FOUND;
    return false;
  }
  result->family = entry->h_addrtype;
  memcpy(result->address, entry->h_addr_list[0], sizeof result->address);
  return true;
}

bool ParseDottedAddress(const char* text, SocketAddress* result) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text, &parsed) != 1) return false;
  result->family = AF_INET;
  memcpy(result->address, &parsed, sizeof result->address);
  return true;
}

Socket SocketCreateStream(int family) {
  // Close-on-exec: a child process of the host must not hold the link open.
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool SocketSetSendTimeout(Socket socket, unsigned milliseconds) {
  timeval value{static_cast<time_t>(milliseconds / 1000),
                static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

int SocketConnectStart(Socket socket, const SocketAddress& address, ConnectWait* wait,
                       int* error) {
  const sockaddr_in target = ToSockaddr(address);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return 0;
  if (errno == EINPROGRESS || errno == EINTR) {
    wait->handle = WaitHandle(socket, POLLOUT);
    return 1;
  }
  *error = errno;
  return -1;
}

int SocketConnectFinish(Socket socket, ConnectWait* wait) {
  // Writable once the connect has an outcome; SO_ERROR says which.
  if (!WaitHandleSignalled(wait->handle)) return -1;
  wait->handle = kNoWaitHandle;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

void SocketConnectAbandon(Socket, ConnectWait* wait) { wait->handle = kNoWaitHandle; }

int SocketSend(Socket socket, const void* data, int length) {
  // MSG_NOSIGNAL: a peer that is gone is an error code here, as on Windows,
  // not a SIGPIPE that ends the host.
  ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

void SocketClose(Socket socket) {
  close(socket);
}

Socket SocketCreateBlocking(int family) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool SocketConnect(Socket socket, const SocketAddress& address) {
  const sockaddr_in target = ToSockaddr(address);
  return connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

int SocketRecv(Socket socket, void* buffer, int length) {
  ssize_t received = recv(socket, buffer, static_cast<size_t>(length), 0);
  return received < 0 ? -1 : static_cast<int>(received);
}

void SocketShutdownBoth(Socket socket) { shutdown(socket, SHUT_RDWR); }

// Readiness is the socket's own: the read itself happens in Finish.
struct SocketRead {
  uint8_t bytes[kSocketReadBytes];
};

SocketRead* SocketReadCreate() { return new (std::nothrow) SocketRead; }

void SocketReadDestroy(SocketRead* read) { delete read; }

bool SocketReadStart(SocketRead*, Socket, int*) { return true; }

WaitHandle SocketReadHandle(SocketRead*, Socket socket) { return WaitHandle(socket, POLLIN); }

int SocketReadFinish(SocketRead* read, Socket socket, int* error) {
  ssize_t received = recv(socket, read->bytes, sizeof read->bytes, MSG_DONTWAIT);
  if (received >= 0) return static_cast<int>(received);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -2;
  *error = errno;
  return -1;
}

const uint8_t* SocketReadBytes(const SocketRead* read) { return read->bytes; }

bool SocketReadHasData(const SocketRead*, Socket socket) {
  int available = 0;
  return ioctl(socket, FIONREAD, &available) == 0 && available > 0;
}

bool SocketReadClose(SocketRead*, Socket socket) {
  close(socket);  // nothing is in progress between two polls
  return true;
}

}  // namespace os
