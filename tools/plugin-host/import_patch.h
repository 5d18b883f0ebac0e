// Makes a loaded library's cancels of pending I/O fail, as Windows' own do
// where they cannot reach the operation: on the socket handle of a layered
// service provider that is not an installable file system, or for a receive
// that begins just after the cancel. Wine's cancels always reach, so a test
// of the plugin's stop path would never see that case without this.
#pragma once

#include "os/types.h"

namespace import_patch {

// Points every import address table entry of library that names CancelIoEx
// or CancelIo (from whichever module it is imported) at a stand-in that does
// nothing and returns FALSE with ERROR_NOT_FOUND. Returns the number of
// entries patched, or -1 where the platform has no import tables.
int MakeCancelsFail(os::LibraryHandle library);

// Points every import entry of library imported by a name for which
// standIn gives a function at that function. Returns the number of entries
// patched, or -1 where the platform has no import tables.
int Patch(os::LibraryHandle library, void* (*standIn)(const char* name));

}  // namespace import_patch
