#include "common/host_callbacks.h"
#include "common/atomic.h"


HostCallbacks hostCallbacks;  // all null at load

namespace {
// Written by the link's owner while no link thread runs; read by every
// thread that calls the host.
Atomic<HostGate> gateCheck{nullptr};
Atomic<void*> gateArg{nullptr};

}  // namespace

bool HostGateOpen() {
  const HostGate check = gateCheck;
  return check == nullptr || check(gateArg);
}

void HostGateSet(HostGate gate, void* arg) {
  gateCheck = nullptr;
  gateArg = arg;
  gateCheck = gate;
}

void HostLog(const char* text) {
  if (HostGateOpen() && hostCallbacks.log != nullptr) hostCallbacks.log(hostCallbacks.context, text);
}

int32_t HostSetVariable(const char* name, const char* value) {
  if (!HostGateOpen() || hostCallbacks.setVariable == nullptr) return -1;
  return hostCallbacks.setVariable(hostCallbacks.context, name, value);
}

int32_t HostClearVariable(const char* name) {
  if (!HostGateOpen() || hostCallbacks.clearVariable == nullptr) return -1;
  return hostCallbacks.clearVariable(hostCallbacks.context, name);
}
