// Changes of one file, seen through its folder: the file made, removed,
// renamed to or from its name, written or resized. The folder is watched,
// not the file, so that a save that renames a new file over the old one is
// seen too. The handle is waited on with the supervisor's other events; it
// fires for a change of any file in the folder, and one signal stands for
// any number of changes since the last rearm.
#pragma once

#include "os/types.h"

namespace os {

struct DirWatch;

enum class DirChange {
  kNone,    // only other files changed
  kFile,    // the file changed (or too much happened to tell)
  kBroken,  // the watch ended (the folder went away)
};

// Starts watching the file called name in folder; null when it cannot be
// watched.
DirWatch* DirWatchStart(const char* folder, const char* name);
// What to wait on; kNoWaitHandle for null.
WaitHandle DirWatchHandle(const DirWatch* watch);
// After a signal: takes the changes seen so far, says whether one was of the
// file, and waits for the next ones.
DirChange DirWatchRearm(DirWatch* watch);
// Ends the watch; null is fine.
void DirWatchStop(DirWatch* watch);

}  // namespace os
