#include <cstring>

#include "os/socket.h"
// After winsock2.h (through os/socket.h): inet_pton.
#include <ws2tcpip.h>

namespace os {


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
  // Overlapped, as socket() makes them.
  return WSASocketW(family, SOCK_STREAM, 0, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SocketSetSendTimeout(Socket socket, unsigned milliseconds) {
  DWORD value = milliseconds;
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool SocketConnect(Socket socket, const SocketAddress& address) {
  sockaddr_in target{};
  target.sin_family = static_cast<short>(address.family);
  target.sin_port = htons(address.port);
  memcpy(&target.sin_addr, address.address, sizeof address.address);
  return connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

int SocketSend(Socket socket, const void* data, int length) {
  int sent = send(socket, static_cast<const char*>(data), length, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int SocketRecv(Socket socket, void* buffer, int length) {
  int received = recv(socket, static_cast<char*>(buffer), length, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

void SocketShutdownBoth(Socket socket) {
  shutdown(socket, SD_BOTH);
}

void SocketClose(Socket socket) {
  closesocket(socket);
}

void SocketWakeBlockedCalls(Socket socket) {
  // Ends a receive blocked on the socket (it fails with
  // WSA_OPERATION_ABORTED) while the handle stays open.
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
  shutdown(socket, SD_BOTH);
}

// A shutdown does not end a blocked connect here; closesocket does.
bool SocketShutdownEndsConnect() { return false; }

}  // namespace os
