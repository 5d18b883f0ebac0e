/*
 * Hands both calls to user32; MessageBoxA takes ANSI code page text and returns once answered.
 */
#include "os/ui.h"

namespace os {

int MessageBoxInfo(WindowHandle owner, const char* text, const char* caption) {
  return MessageBoxA(owner, text, caption, MB_OK | MB_ICONINFORMATION);
}

void PrimaryScreenSize(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

}  // namespace os
