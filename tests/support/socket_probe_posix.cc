/*
 * Probes a descriptor by reading its flags, which fails once it is closed, and half closes with
 * SHUT_WR.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include "tests/support/socket_probe.h"

bool SocketHandleOpen(os::Socket socket) { return fcntl(socket, F_GETFD) != -1; }

void SocketShutdownSend(os::Socket socket) { shutdown(socket, SHUT_WR); }
