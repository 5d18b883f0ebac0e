// Command line of the console host.
#pragma once

#include <string>

#include "tools/plugin-host/file_faults.h"

struct Options {
  std::string plugin;         // path of the plugin library
  double seconds = -1;        // < 0: no time limit
  bool stdinControl = false;  // "quit" or end of input ends the wait
  bool noDisconnect = false;  // unload without Disconnect, then linger
  double lingerSeconds = -1;  // after the unload; below 0: not asked for
  bool noLog = false;      // SetCallbacks with a null log callback
  bool noConnect = false;  // no Connect and no wait; Disconnect as usual
  bool noLink = false;     // neither Connect nor Disconnect
  bool records = false;
  bool checkStack = false;
  bool showSettings = false;
  // Behave as hosts that the plugin must live with: Disconnect from inside
  // the setVariable callback when the link variable becomes "0", or from
  // inside the log callback at "Connected to device"; hand each log line of
  // another thread to the main thread and wait for it there.
  bool disconnectOnDrop = false;
  bool disconnectOnConnected = false;
  bool syncLog = false;
  // Make the plugin's cancels of pending I/O fail, as on a layered
  // provider's socket (Windows build only).
  bool cancelFails = false;
  // The main thread calls Disconnect when a log line with this text comes
  // (once; empty: never), as a user who clicks at that very moment.
  std::string disconnectAtLog;
  // File faults and commands (tools/plugin-host/file_faults.h).
  file_faults::Faults faults;
  // Load, Connect, Disconnect and unload this many times, printing the
  // process's handles after each cycle; then exit.
  int loadCycles = 0;
  bool help = false;
  bool version = false;
};

// Parses argv; on a usage error returns false and sets error.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// The one-line synopsis, the first line of UsageText().
const char* UsageLine();
const char* UsageText();
