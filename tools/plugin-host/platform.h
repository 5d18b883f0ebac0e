// The few things the console host does differently per platform.
#pragma once

#include <cstdint>
#include <string>

#include "os/types.h"

namespace platform {

// Standard output without line-end translation, so a line ends in "\n" only.
void PrepareConsole();

// Calls onInterrupt on a thread of its own at every Ctrl+C (SIGINT), so that
// it may do more than a signal handler may. Call before any other thread
// starts.
void WatchInterrupts(void (*onInterrupt)());

// Whether CallChecked works here (32-bit x86 only, the product's platform).
bool StackCheckAvailable();

// Calls fn with count 32-bit words from args, pushed right to left as the
// Windows API convention does, and reports whether the stack pointer came
// back to where it was (the callee popped exactly its arguments). Returns the
// function's result register.
uint32_t CallChecked(const void* fn, const uint32_t* args, unsigned count, bool* balanced);

// For the "hold" command: opens an existing file shared with nobody (share
// mode 0), as a virus scanner or a backup tool may hold one for a moment,
// until ReleaseFile. Null where files cannot be held so (POSIX has no
// sharing modes) or it cannot be opened; *error then says why.
void* HoldFile(const std::string& path, std::string* error);
void ReleaseFile(void* held);

// A small top-level window to own the plugin's message box; null where the
// platform has no windows.
os::WindowHandle CreateOwnerWindow();
void DestroyOwnerWindow(os::WindowHandle window);

// Watches, on a thread of its own, for message boxes of this process while
// the plugin shows one: prints a BOX line for each (caption, text, owner,
// icon, buttons) and presses its Cancel, or OK where it has none. Stop ends
// the watch.
class BoxWatcher {
 public:
  explicit BoxWatcher(os::WindowHandle owner);
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace platform
