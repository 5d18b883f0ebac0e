// Looks at and acts on a socket handle from a test: whether it is still
// open (for tests of when the link closes it), and a half close.
#pragma once

#include "os/types.h"

bool SocketHandleOpen(os::Socket socket);
// Sends the FIN and keeps the receiving side open, as a peer that has
// nothing more to say does.
void SocketShutdownSend(os::Socket socket);
