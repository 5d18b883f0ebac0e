// Waits on an os::WaitHandle as the supervisor does, for the tests.
#pragma once

#include "os/types.h"

// Whether handle is signalled within timeoutMs.
bool WaitSignalled(os::WaitHandle handle, int timeoutMs);
