/*
 * Polls one descriptor, so 1 means an event; a timeout (0) and an error (-1) both give false.
 */
#include <poll.h>

#include "tests/support/wait_handle.h"

bool WaitSignalled(os::WaitHandle handle, int timeoutMs) {
  struct pollfd wanted = {handle.fd, handle.events, 0};
  return poll(&wanted, 1, timeoutMs) == 1;
}
