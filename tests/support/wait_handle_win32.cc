/*
 * Waits on the handle itself; a timeout and a failed wait both give false.
 */
#include "tests/support/wait_handle.h"

bool WaitSignalled(os::WaitHandle handle, int timeoutMs) {
  return WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}
