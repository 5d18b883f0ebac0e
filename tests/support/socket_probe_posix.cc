#include <fcntl.h>

#include "tests/support/socket_probe.h"

bool SocketHandleOpen(os::Socket socket) { return fcntl(socket, F_GETFD) != -1; }
