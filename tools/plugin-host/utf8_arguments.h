// The command line in UTF-8, so that a plugin path with characters outside
// the ANSI code page (C:\日本\GpioVoxmira.dll) reaches the wide calls whole.
#pragma once

namespace platform {

// Replaces argv's strings with their UTF-8 form (Windows: from the wide
// command line); elsewhere leaves them, as they are the system's bytes.
void Utf8Arguments(int argc, char** argv);

}  // namespace platform
