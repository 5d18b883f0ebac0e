// The settings window's live part: what it shows for the plugin's link as
// the host was last told of it, and when its Test button may connect.
#pragma once

#include <cstdint>
#include <string>

#include "settings_window/settings_form.h"
#include "status/Gpiovoxmirape08.h"

// The plugin's link as the window sees it at one moment.
struct LinkSnapshot {
  bool running = false;  // a Connect with no Disconnect after it: the link runs
  int conn = -1;         // the link variable last told: -1 not yet, 0, 1
  int mask = -1;         // the mask last told; -1 while the state variable is not set
  std::string address;   // where the link goes
  int32_t port = 0;
  unsigned calls = 0;  // the snapshot function's own count
};

struct LiveView {
  std::string link;
  // Each input: 1 on, 0 off, -1 unknown; and what a screen reader says.
  int lamps[kInputCount];
  std::string lampTexts[kInputCount];
};

// The view of link; with no link running, the inputs a test was answered
// with (testMask, -1 for none).
LiveView ViewOf(const LinkSnapshot& link, int testMask);

// Whether Test may connect to the module in fields now; false with *why
// (empty when a field's own reason says it) when not. A module serves one
// client at a time: a test must not take it from the plugin's own link.
bool TestAllowed(const LinkSnapshot& link, const FormFields& fields, std::string* why);
