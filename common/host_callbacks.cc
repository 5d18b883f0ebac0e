#include "common/host_callbacks.h"

#include <atomic>

HostCallbacks hostCallbacks;  // all null at load

namespace {
// Set by each link thread as it begins; null on every other thread.
thread_local const std::atomic<bool>* threadGate = nullptr;

bool GateOpen() { return threadGate == nullptr || threadGate->load(); }
}  // namespace

void HostGateUse(const std::atomic<bool>* gate) { threadGate = gate; }

void HostLog(const char* text) {
  if (GateOpen() && hostCallbacks.log != nullptr) hostCallbacks.log(hostCallbacks.context, text);
}

int32_t HostSetVariable(const char* name, const char* value) {
  if (!GateOpen() || hostCallbacks.setVariable == nullptr) return -1;
  return hostCallbacks.setVariable(hostCallbacks.context, name, value);
}

int32_t HostClearVariable(const char* name) {
  if (!GateOpen() || hostCallbacks.clearVariable == nullptr) return -1;
  return hostCallbacks.clearVariable(hostCallbacks.context, name);
}
