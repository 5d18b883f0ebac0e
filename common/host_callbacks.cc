#include "common/host_callbacks.h"

HostCallbacks hostCallbacks;  // all null at load

void HostLog(const char* text) {
  if (hostCallbacks.log != nullptr) hostCallbacks.log(hostCallbacks.context, text);
}

int32_t HostSetVariable(const char* name, const char* value) {
  if (hostCallbacks.setVariable == nullptr) return -1;
  return hostCallbacks.setVariable(hostCallbacks.context, name, value);
}

int32_t HostClearVariable(const char* name) {
  if (hostCallbacks.clearVariable == nullptr) return -1;
  return hostCallbacks.clearVariable(hostCallbacks.context, name);
}
