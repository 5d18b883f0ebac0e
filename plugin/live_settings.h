// The settings file followed while the link runs: its folder's watch in the
// supervisor's wait, and each edit applied to the running plugin.
#pragma once

#include <string>

// On the host's thread: Start in Connect before the link starts, Stop in
// Disconnect once the link's threads have ended.
// readFailed: Connect could not read the file (and said so); it is read
// as soon as it can be.
void LiveSettingsStart(const std::string& path, bool readFailed);
void LiveSettingsStop();
