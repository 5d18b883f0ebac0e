// A loaded plugin and its sixteen exports, typed as the plugin declares them.
#pragma once

#include <string>

#include "os/types.h"
#include "plugin/exports.h"

struct PluginExports {
  decltype(&GetPhoneInterfaceDescription) getPhoneInterfaceDescription = nullptr;
  decltype(&SetCallbacks) setCallbacks = nullptr;
  decltype(&GetPhoneCapabilities) getPhoneCapabilities = nullptr;
  decltype(&ShowSettings) showSettings = nullptr;
  decltype(&Connect) connect = nullptr;
  decltype(&Disconnect) disconnect = nullptr;
  decltype(&GetPhoneSettings) getPhoneSettings = nullptr;
  decltype(&SavePhoneSettings) savePhoneSettings = nullptr;
  decltype(&SetRegistrationState) setRegistrationState = nullptr;
  decltype(&SetCallState) setCallState = nullptr;
  decltype(&Ring) ring = nullptr;
  decltype(&SetPagingTxCallback) setPagingTxCallback = nullptr;
  decltype(&SetPagingTxState) setPagingTxState = nullptr;
  decltype(&SetClearDialCallback) setClearDialCallback = nullptr;
  decltype(&SetSetVariableCallback) setSetVariableCallback = nullptr;
  decltype(&SetClearVariableCallback) setClearVariableCallback = nullptr;
};

// Loads path and looks up every export. On failure prints an ERROR line for
// the library or for each missing export, unloads, and returns the exit code
// (3: not loaded, 4: an export missing); 0 on success.
int LoadPlugin(const std::string& path, os::LibraryHandle* library, PluginExports* exports);
