#include "os/ui.h"

#include <cstdio>

namespace os {

// Native builds have no desktop: the box becomes a line on standard error
// and is answered with OK (1), as a user would.
int MessageBoxInfo(WindowHandle, const char* text, const char* caption) {
  fprintf(stderr, "[%s] %s\n", caption, text);
  return 1;
}

// A common desktop size, so that window checks behave as on a real screen.
void PrimaryScreenSize(int* width, int* height) {
  *width = 1920;
  *height = 1080;
}

}  // namespace os
