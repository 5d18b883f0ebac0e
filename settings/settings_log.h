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

// The follower's watch of the file's folder failed (what: "cannot be
// watched", ...), for the system's reason; again: it is watched anew at once,
// else the file is looked at every 2 s.
void PrintWatchFailure(const std::string& path, const char* what, const std::string& reason,
                       bool again);

// The file that holds the settings in use for path: its VirtualStore copy
// where Windows redirects this program's files there and the copy exists,
// else path.
std::string SettingsFileInUse(const std::string& path);
