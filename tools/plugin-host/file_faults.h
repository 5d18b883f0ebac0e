// The console host's file commands and faults: other programs' ways with the
// plugin's files (an editor in the middle of its save, a viewer that holds a
// file with chosen sharing), and Windows' answers that Wine does not give
// (a thread's pending I/O cancelled when the thread ends, a replace that
// fails halfway, a folder whose changes cannot be watched).
#pragma once

#include <string>

#include "os/types.h"

namespace file_faults {

struct Faults {
  // ReplaceFileW fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT, leaving no file
  // under the replaced name, and MoveFileExW onto that name fails with
  // ERROR_SHARING_VIOLATION, for this long from the first replace.
  double replaceFaultSeconds = 0;
  // ReadDirectoryChangesW fails with ERROR_INVALID_FUNCTION, as on a
  // redirector without change notification.
  bool noChangeNotify = false;
  // The log callback waits at the first line that holds this text until the
  // stdin line "resume" (prints PAUSED first); empty: never.
  std::string pauseAtLog;
};

// After the plugin is loaded, before SetCallbacks: patches its imports for
// the faults asked for, and records the folder reads each thread begins
// (Windows only; elsewhere nothing). False with *error on failure.
bool Install(os::LibraryHandle plugin, const Faults& faults, std::string* error);

// A stdin line of these commands (false for any other):
//   hold-sharing LETTERS PATH   holds PATH open for reading sharing what
//                               LETTERS say (r, w, d; "-" for nothing):
//                               HELD PATH; "release PATH" closes it
//   edit inplace|truncate MS SOURCE PATH
//                               an editor's save of SOURCE's bytes: inplace
//                               opens PATH sharing read and write (not
//                               delete) and writes over it MS later;
//                               truncate empties it at once (sharing all)
//                               and writes MS later; EDITING PATH, then
//                               SAVED PATH once closed
//   resume                      ends a --pause-at-log wait
// *held gets a handle for the "release" command (hold-sharing only).
bool Command(const std::string& line, void** held, std::string* heldPath);

// Called by the log callback with each line: waits there if asked to.
void AtLog(const char* text);

// At the end of a host thread that called the plugin: cancels the folder
// reads the thread began, as Windows does when a thread ends.
void EndOfThread();

// The process's open handles (Windows: every handle the system lists for
// it); -1 where not known.
long HandleCount();

}  // namespace file_faults
