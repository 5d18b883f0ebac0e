// Changes in one folder: a file made, removed, renamed, written or resized
// there. The handle is waited on with the supervisor's other events; one
// signal stands for any number of changes since the last rearm.
#pragma once

#include "os/types.h"

namespace os {

// Starts watching folder; kNoWaitHandle when it cannot be watched.
WaitHandle DirWatchStart(const char* folder);
// After a signal: takes the changes seen so far and waits for the next
// ones. False when the watch broke (the folder was removed).
bool DirWatchRearm(WaitHandle watch);
void DirWatchStop(WaitHandle watch);

}  // namespace os
