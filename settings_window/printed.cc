/*
 * Formats into a stack buffer and returns the text as a string.
 */
#include "settings_window/printed.h"

#include <cstdarg>
#include <cstdio>

std::string Printed(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return std::string();
  // vsnprintf returns the uncut length, so 600 is brought down to 511.
  return std::string(text, static_cast<size_t>(length) < sizeof text ? length : sizeof text - 1);
}
