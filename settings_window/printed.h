// The window's texts, made with one printf each: a chain of string
// concatenations costs the library several times the code.
#pragma once

#include <string>

// format and its arguments as printf takes them; at most 511 bytes.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
