/*
 * Probes a socket by reading its type option, which fails on a closed handle, and half closes with
 * SD_SEND.
 */
#include "tests/support/socket_probe.h"

bool SocketHandleOpen(os::Socket socket) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

void SocketShutdownSend(os::Socket socket) { shutdown(socket, SD_SEND); }
