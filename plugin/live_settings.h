// The settings file followed while the link runs: its folder's watch in the
// supervisor's wait, and each edit applied to the running plugin.
#pragma once

#include <string>

// Start as a run of the link begins (the Device's onStart: no link thread
// runs), Stop once it has ended (its onEnd: both threads are out, the next
// run has not begun): one caller at a time, in that order. readFailed: the
// Connect could not read the file (and said so); it is read as soon as it
// can be.
void LiveSettingsStart(const std::string& path, bool readFailed);
void LiveSettingsStop();
