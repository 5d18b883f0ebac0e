#include <atomic>
#include <cstring>
#include <new>

#include "os/socket.h"
#include "os/sockaddr_win32.h"
// After winsock2.h (through os/socket.h): inet_pton.
#include <ws2tcpip.h>

namespace os {

const int kSocketTimedOut = WSAETIMEDOUT;

int SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void SocketsCleanup() {
  WSACleanup();
}

int SocketLastError() {
  return WSAGetLastError();
}

bool LookupHost(const char* host, SocketAddress* result, int* error) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list[0] == nullptr) {
    *error = WSAGetLastError();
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
  // Not inheritable: a process that the host starts with handle inheritance
  // must not hold the link's socket, with its buffers, for its whole life.
  // Overlapped, for the receive thread's reads.
  SOCKET s = WSASocketW(family, SOCK_STREAM, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Windows 7 before SP1 does not know the flag: the handle's own flag
    // does the same.
    s = WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  // Non-blocking: a send never waits (WSAEventSelect below makes it so as
  // well).
  u_long on = 1;
  if (s != INVALID_SOCKET) ioctlsocket(s, FIONBIO, &on);
  return s;
}

bool SocketSetSendTimeout(Socket socket, unsigned milliseconds) {
  DWORD value = milliseconds;
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

int SocketConnectStart(Socket socket, const SocketAddress& address, ConnectWait* wait,
                       int* error) {
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) {
    *error = WSAGetLastError();
    return -1;
  }
  if (WSAEventSelect(socket, event, FD_CONNECT) != 0) {
    *error = WSAGetLastError();
    WSACloseEvent(event);
    return -1;
  }
  const sockaddr_in target = ToSockaddr(address);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 ||
      WSAGetLastError() == WSAEWOULDBLOCK) {
    // An outcome at once is signalled too.
    wait->handle = event;
    return 1;
  }
  *error = WSAGetLastError();
  wait->handle = event;
  SocketConnectAbandon(socket, wait);
  return -1;
}

int SocketConnectFinish(Socket socket, ConnectWait* wait) {
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket, wait->handle, &events) != 0) {
    int error = WSAGetLastError();
    SocketConnectAbandon(socket, wait);
    return error;
  }
  if ((events.lNetworkEvents & FD_CONNECT) == 0) return -1;
  SocketConnectAbandon(socket, wait);
  return events.iErrorCode[FD_CONNECT_BIT];
}

void SocketConnectAbandon(Socket socket, ConnectWait* wait) {
  if (wait->handle == kNoWaitHandle) return;
  // The socket stays non-blocking.
  WSAEventSelect(socket, nullptr, 0);
  WSACloseEvent(wait->handle);
  wait->handle = kNoWaitHandle;
}

int SocketSend(Socket socket, const void* data, int length) {
  int sent = send(socket, static_cast<const char*>(data), length, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

void SocketClose(Socket socket) {
  closesocket(socket);
}

Socket SocketCreateBlocking(int family) {
  return WSASocketW(family, SOCK_STREAM, 0, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SocketConnect(Socket socket, const SocketAddress& address) {
  const sockaddr_in target = ToSockaddr(address);
  return connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

int SocketRecv(Socket socket, void* buffer, int length) {
  int received = recv(socket, static_cast<char*>(buffer), length, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

void SocketShutdownBoth(Socket socket) { shutdown(socket, SD_BOTH); }

// An overlapped WSARecv: the system writes into bytes and signals the
// event when it completes, while the thread waits in its one wait.
struct SocketRead {
  WSAOVERLAPPED overlapped;
  WSABUF buffer;
  DWORD flags;
  // Written by the owner's thread; the supervisor looks at it too
  // (SocketReadHasData).
  std::atomic<bool> pending;
  uint8_t bytes[kSocketReadBytes];
};

SocketRead* SocketReadCreate() {
  SocketRead* read = new (std::nothrow) SocketRead{};
  if (read == nullptr) return nullptr;
  read->overlapped.hEvent = WSACreateEvent();  // manual reset
  if (read->overlapped.hEvent == WSA_INVALID_EVENT) {
    delete read;
    return nullptr;
  }
  return read;
}

void SocketReadDestroy(SocketRead* read) {
  if (read == nullptr) return;
  WSACloseEvent(read->overlapped.hEvent);
  delete read;
}

bool SocketReadStart(SocketRead* read, Socket socket, int* error) {
  if (read->pending) return true;
  WSAEVENT event = read->overlapped.hEvent;
  memset(&read->overlapped, 0, sizeof read->overlapped);
  read->overlapped.hEvent = event;
  WSAResetEvent(event);
  read->buffer.buf = reinterpret_cast<char*>(read->bytes);
  read->buffer.len = sizeof read->bytes;
  read->flags = 0;
  if (WSARecv(socket, &read->buffer, 1, nullptr, &read->flags, &read->overlapped, nullptr) == 0 ||
      WSAGetLastError() == WSA_IO_PENDING) {
    read->pending = true;  // also when it completed at once: the event says so
    return true;
  }
  *error = WSAGetLastError();
  return false;
}

WaitHandle SocketReadHandle(SocketRead* read, Socket) { return read->overlapped.hEvent; }

int SocketReadFinish(SocketRead* read, Socket socket, int* error) {
  if (!read->pending) return -2;
  DWORD received = 0, flags = 0;
  if (WSAGetOverlappedResult(socket, &read->overlapped, &received, FALSE, &flags)) {
    read->pending = false;
    return static_cast<int>(received);
  }
  int failure = WSAGetLastError();
  if (failure == WSA_IO_INCOMPLETE) return -2;
  read->pending = false;
  *error = failure;
  return -1;
}

const uint8_t* SocketReadBytes(const SocketRead* read) { return read->bytes; }

bool SocketReadHasData(const SocketRead* read, Socket socket) {
  // A read in progress takes what arrives; one that completed holds it.
  if (read->pending) {
    return HasOverlappedIoCompleted(reinterpret_cast<const OVERLAPPED*>(&read->overlapped));
  }
  u_long available = 0;
  return ioctlsocket(socket, FIONREAD, &available) == 0 && available > 0;
}

bool SocketReadClose(SocketRead* read, Socket socket) {
  bool closed = false;
  if (read->pending) {
    // A cancel ends the read unless the handle belongs to a layered provider
    // that ignores it; closing the handle ends every operation on it.
    if (!CancelIoEx(reinterpret_cast<HANDLE>(socket),
                    reinterpret_cast<LPOVERLAPPED>(&read->overlapped)) ||
        WaitForSingleObject(read->overlapped.hEvent, 50) != WAIT_OBJECT_0) {
      closesocket(socket);
      closed = true;
    }
    if (WaitForSingleObject(read->overlapped.hEvent, 1000) != WAIT_OBJECT_0) return false;
    // The read is over: its event is set once the system is done with it.
    // Its outcome is not wanted, and is not asked for: once closed, the
    // socket's number may already be another's.
    read->pending = false;
  }
  if (!closed) closesocket(socket);
  return true;
}

}  // namespace os
