// What a read or write of the settings file came to, as log lines: the same
// lines at Connect, at Disconnect and when an edit is applied while running.
#pragma once

#include <string>

#include "settings/settings.h"

// "Setting loaded", or why the file was not read; then every value not used
// as it stands.
void PrintRead(const SettingsResult& read, const std::string& path);
// An edit read while running: every value not used as it stands and every
// value changed; or why the file could not be read.
void PrintReload(const SettingsResult& read, const std::string& path);
// An edit read again before the write, and why the write failed if it did.
void PrintWrite(const SettingsResult& written, const std::string& path);
// With file virtualization on and the file in a folder Windows virtualizes:
// one line with the path of the copy that is really read and written.
void PrintVirtualStore(const std::string& path);
