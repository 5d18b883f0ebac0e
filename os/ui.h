// The little user interface the plugin has.
#pragma once

#include "os/types.h"

namespace os {

// A modal message box owned by owner, with an information icon and an OK
// button; returns the box's result.
int MessageBoxInfo(WindowHandle owner, const char* text, const char* caption);

// Width and height of the primary screen in pixels.
void PrimaryScreenSize(int* width, int* height);

}  // namespace os
