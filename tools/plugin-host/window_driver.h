// Drives the plugin's settings window as a user would, by window messages,
// from lines of the stdin reader, while the main thread is in ShowSettings;
// and gives the main thread's host work (Disconnect, Connect, the unload)
// a way in meanwhile, through a message to the owner window that the
// window's modal loop dispatches, as a GUI host's own messages are.
#pragma once

#include <string>

#include "os/types.h"

namespace window_driver {

// The owner window; onWake runs on the main thread at each Wake. Null where
// the platform has no windows.
os::WindowHandle CreateOwner(void (*onWake)());
void DestroyOwner(os::WindowHandle owner);
// Any thread.
void Wake(os::WindowHandle owner);

// Prints one WINDOW line once the plugin's dialog is up (caption, whether
// owner owns it and is disabled, the dialog's font and place on the
// screen), on a thread of its own.
class Watch {
 public:
  explicit Watch(os::WindowHandle owner);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  struct State;
  State* state_;
};

// One command on the dialog that is up, on the stdin reader's thread:
//   dump             DUMP <n> lines: every control's id, class, state, text
//   type ID TEXT     select all in the edit ID and type TEXT, key by key
//   click ID         press the button ID (checkboxes too)
//   key NAME         a key to the focused control: enter, esc, tab, alt+X
//   focus            FOCUS id=<the focused control's id>
//   watch            a LAMPS line (1 on, 0 off, ? unknown; input 1 first) at
//                    every change of the eight lamps, until the window goes
// Prints an ERROR line when no dialog is up or the command is unknown.
void Command(const std::string& command);

}  // namespace window_driver
