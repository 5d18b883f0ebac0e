#include "os/ui.h"

#include "os/sim/kernel.h"

namespace os {

// The user reads the box and presses OK a moment later.
int MessageBoxInfo(WindowHandle, const char*, const char*) {
  sim::K().Yield("MessageBox");
  sim::K().SleepUntil(sim::K().Now() + 1500000, "MessageBox");
  return 1;
}

void PrimaryScreenSize(int* width, int* height) {
  *width = 1920;
  *height = 1080;
}

}  // namespace os
