// The plugin's settings window driven through the console host: its
// controls as the host's "window dump" shows them, and a screenshot of the
// virtual display.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "tests/e2e/plugin_rig.h"

struct WindowControl {
  std::string kind;  // the window class: Edit, Button, Static
  std::string text;
  bool enabled = false;
  bool visible = false;
  bool checked = false;
};
using WindowControls = std::map<int, WindowControl>;

// The controls of the window that is up now, by id; empty when the dump did
// not come.
WindowControls DumpWindow(PluginRig& rig);

// Dumps the window until done holds for its controls; the last dump in *last.
bool WaitForWindow(PluginRig& rig, const std::function<bool(const WindowControls&)>& done,
                   WindowControls* last,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Asks for the focused control until it is id; false at the time-out.
bool WaitForFocus(PluginRig& rig, int id,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Milliseconds of a host line's time stamp ("HH:MM:SS.mmm ...").
int64_t StampMs(const std::string& line);

// Saves the part of the display given as WxH+X+Y (the WINDOW line's rect)
// as a PNG; false when ImageMagick's import could not.
bool SaveScreenshot(const std::string& rect, const std::string& path);
