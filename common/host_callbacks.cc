#include "common/host_callbacks.h"

#include <atomic>

HostCallbacks hostCallbacks;  // all null at load

namespace {
std::atomic<bool> gateOpen{true};  // any thread reads it; the host's thread writes it
}  // namespace

void HostGateOpen(bool open) { gateOpen = open; }

void HostLog(const char* text) {
  if (gateOpen && hostCallbacks.log != nullptr) hostCallbacks.log(hostCallbacks.context, text);
}

int32_t HostSetVariable(const char* name, const char* value) {
  if (!gateOpen || hostCallbacks.setVariable == nullptr) return -1;
  return hostCallbacks.setVariable(hostCallbacks.context, name, value);
}

int32_t HostClearVariable(const char* name) {
  if (!gateOpen || hostCallbacks.clearVariable == nullptr) return -1;
  return hostCallbacks.clearVariable(hostCallbacks.context, name);
}
