/*
 * Implements the plain part of the host's interface: callbacks are stored in the shared
 * hostCallbacks, and the other calls fill in small fixed answers or accept a state and return 0
 * without using it. The one state kept here is the capabilities record, which the host reads in
 * place.
 */
#include "plugin/exports.h"


namespace {

PhoneCapabilities capabilities;  // zero at load

}  // namespace

extern "C" {

// A null record address from the host is skipped rather than written through:
// a crash here would take the host's whole process down.

void PLUGIN_CALL GetPhoneInterfaceDescription(int32_t* description) {
  if (description == nullptr) return;
  description[0] = 1;
  description[1] = 0;
}

void PLUGIN_CALL SetCallbacks(HostContext context, LogCallback log, OpaqueCallback second,
                              OpaqueCallback third) {
  hostCallbacks.context = context;
  hostCallbacks.log = log;
  hostCallbacks.second = second;
  hostCallbacks.third = third;
  // Called last, so that a log function that calls back into the plugin finds these four fields
  // set.
  if (log != nullptr) log(context, "Plugin DLL for Voxmira PE-0-8 loaded\n");
}

void PLUGIN_CALL GetPhoneCapabilities(void** result) {
  // The address of the static record, not a copy: a host that keeps it sees settingsRead change
  // later.
  if (result != nullptr) *result = &capabilities;
}

// ShowSettings: plugin/show_settings.cc.

int32_t PLUGIN_CALL GetPhoneSettings(int32_t* phoneSettings) {
  if (phoneSettings != nullptr) phoneSettings[0] = 1;
  // Set even for a null phoneSettings.
  capabilities.settingsRead = 1;
  return 0;
}

int32_t PLUGIN_CALL SavePhoneSettings(int32_t*) {
  return 0;
}
int32_t PLUGIN_CALL SetRegistrationState(int32_t) {
  return 0;
}
int32_t PLUGIN_CALL SetCallState(int32_t, int32_t) {
  return 0;
}
int32_t PLUGIN_CALL Ring(int32_t) {
  return 0;
}
void PLUGIN_CALL SetPagingTxCallback(OpaqueCallback callback) {
  hostCallbacks.pagingTx = callback;
}
int32_t PLUGIN_CALL SetPagingTxState(int32_t) {
  return 0;
}
void PLUGIN_CALL SetClearDialCallback(OpaqueCallback callback) {
  hostCallbacks.clearDial = callback;
}

void PLUGIN_CALL SetSetVariableCallback(SetVariableCallback callback) {
  hostCallbacks.setVariable = callback;
}

void PLUGIN_CALL SetClearVariableCallback(ClearVariableCallback callback) {
  hostCallbacks.clearVariable = callback;
}

}  // extern "C"
