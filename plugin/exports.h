// The sixteen functions the host looks up by name, in export-table order.
// Every argument and result is one 32-bit word in the product.
#pragma once

#include <cstdint>

#include "os/types.h"
#include "common/host_callbacks.h"

extern "C" {

void PLUGIN_CALL GetPhoneInterfaceDescription(int32_t* description);
void PLUGIN_CALL SetCallbacks(HostContext context, LogCallback log, OpaqueCallback second,
                              OpaqueCallback third);
void PLUGIN_CALL GetPhoneCapabilities(void** capabilities);
int32_t PLUGIN_CALL ShowSettings(os::WindowHandle owner);
int32_t PLUGIN_CALL Connect();
int32_t PLUGIN_CALL Disconnect();
int32_t PLUGIN_CALL GetPhoneSettings(int32_t* phoneSettings);
int32_t PLUGIN_CALL SavePhoneSettings(int32_t* phoneSettings);
int32_t PLUGIN_CALL SetRegistrationState(int32_t state);
int32_t PLUGIN_CALL SetCallState(int32_t first, int32_t second);
int32_t PLUGIN_CALL Ring(int32_t state);
void PLUGIN_CALL SetPagingTxCallback(OpaqueCallback callback);
int32_t PLUGIN_CALL SetPagingTxState(int32_t state);
void PLUGIN_CALL SetClearDialCallback(OpaqueCallback callback);
void PLUGIN_CALL SetSetVariableCallback(SetVariableCallback callback);
void PLUGIN_CALL SetClearVariableCallback(ClearVariableCallback callback);

}  // extern "C"

// The plugin-owned capabilities record the host reads by address.
struct PhoneCapabilities {
  int32_t reserved;      // always 0
  uint8_t settingsRead;  // 1 once GetPhoneSettings has run
  uint8_t padding[3];
};
static_assert(sizeof(PhoneCapabilities) == 8, "the host reads 8 bytes");
