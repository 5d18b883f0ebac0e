#include "os/types.h"

// Nothing to do on attach or detach: the static objects are built by the
// runtime, and the link is started and stopped only by Connect and Disconnect.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
