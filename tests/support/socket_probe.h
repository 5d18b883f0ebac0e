// Whether a socket handle is still open, for tests of when the link closes it.
#pragma once

#include "os/types.h"

bool SocketHandleOpen(os::Socket socket);
