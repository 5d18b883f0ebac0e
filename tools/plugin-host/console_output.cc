/*
 * Builds and writes the console host's output lines. PrintLine formats its arguments, puts
 * TimeStamp's prefix in front and writes the whole line under OutputLock. TimeStamp takes the same
 * lock for a short while itself, so PrintLine calls it before locking. Escape and InputsGlance
 * share no state and only turn one text into another for callers to print.
 */
#include "tools/plugin-host/console_output.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/mutex.h"

namespace {

// Keeps lines of different threads whole; also guards localtime's static.
Mutex& OutputLock() {
  static Mutex* lock = new Mutex();  // never destroyed: callbacks may outlive main
  return *lock;
}

}  // namespace

std::string TimeStamp() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  time_t seconds = system_clock::to_time_t(now);
  long millis =
      static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char text[32];
  ScopedLock<Mutex> lock(OutputLock());
  const tm* local = localtime(&seconds);
  if (local == nullptr) return "00:00:00.000 ";
  snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld ", local->tm_hour, local->tm_min, local->tm_sec,
           millis);
  return text;
}

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not count as control characters and pass
  // unchanged.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string InputsGlance(const std::string& value) {
  // Three digits at most keep mask below 1000, so it cannot overflow. For 129 it runs 1, 12, 129,
  // and bits 0 and 7 become the first and last X.
  if (value.empty() || value.size() > 3) return "";
  int mask = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return "";
    mask = mask * 10 + (c - '0');
  }
  if (mask > 255) return "";
  std::string glance = "[";
  for (int bit = 0; bit < 8; ++bit) {
    if (bit > 0) glance += ' ';
    glance += (mask >> bit) & 1 ? 'X' : '.';
  }
  return glance + "]";
}

void PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf only measures and uses up args, so the second needs a copy.
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string body(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(&body[0], body.size() + 1, format, again);
  va_end(again);
  std::string line = TimeStamp() + body + "\n";
  ScopedLock<Mutex> lock(OutputLock());
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}
