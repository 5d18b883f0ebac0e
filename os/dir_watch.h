// Changes of one file, seen through its folder: the file made, removed,
// renamed to or from its name, written or resized. The folder is watched,
// not the file, so that a save that renames a new file over the old one is
// seen too. The handle is waited on with the supervisor's other events; it
// fires for a change of any file in the folder, and one signal stands for
// any number of changes since the last arm.
//
// Windows cancels a thread's pending I/O when the thread ends: the read
// that watches is begun only by DirWatchArm, which the caller runs on a
// thread that outlives it (the supervisor), never on the host's.
#pragma once

#include "os/types.h"

namespace os {

struct DirWatch;

enum class DirChange {
  kNone,       // only other files changed, or the read is still under way
  kFile,       // the file changed (or too much happened to tell)
  kCancelled,  // the read was cancelled (its thread ended): what changed is unknown
  kBroken,     // the watch ended (the folder went away); *error says why
};

// Opens folder for watching the file called name (either of its names:
// Windows may report the short one). Begins no read. Null when it cannot be
// opened, with the platform's error in *error.
DirWatch* DirWatchStart(const char* folder, const char* name, int* error);
// Begins the read that waits for the next changes, unless one is under way.
// False, with the platform's error in *error, when the folder's file system
// cannot report changes (ERROR_INVALID_FUNCTION on a redirector without
// change notification) or the read fails otherwise.
bool DirWatchArm(DirWatch* watch, int* error);
// What to wait on while a read is under way; kNoWaitHandle otherwise and
// for null.
WaitHandle DirWatchHandle(const DirWatch* watch);
// Takes the changes seen so far and says whether one was of the file; the
// next read is begun by DirWatchArm. Runs on any thread.
DirChange DirWatchTake(DirWatch* watch, int* error);
// Ends the watch; null is fine.
void DirWatchStop(DirWatch* watch);

}  // namespace os
