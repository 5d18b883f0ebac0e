// The console host's output: one time-stamped line per event, written and
// flushed at once, from any thread (the plugin calls back on its own threads).
#pragma once

#include <string>

// "HH:MM:SS.mmm " in local time.
std::string TimeStamp();

// Control characters as \n, \r or \xNN and a backslash as \\, so that any
// text stays on one line and can be read back exactly.
std::string Escape(const std::string& text);

// "[X . . . . . . X]" for a mask of the eight inputs (bit 0 = input 1), or ""
// when value is not a decimal number from 0 to 255.
std::string InputsGlance(const std::string& value);

// Prints the time stamp, then the formatted text, then a line feed; flushed.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
