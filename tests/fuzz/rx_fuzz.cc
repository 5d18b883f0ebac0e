// libFuzzer target for the receive path: arbitrary bytes through
// StatusReporter::OnRxByte, with link drops published by OnPoll in between,
// checked against a model of the frame counting and of the host's view of
// the per-input variables.
//
// Input: every byte is a received byte, except that 0xA5 starts a two-byte
// command: 0xA5 0xA5 receives one 0xA5; 0xA5 k with k odd is a drop seen by a
// tick (partial frame discarded) and the reconnect seen by the next; 0xA5 k
// with k even is a tick that sees no change.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "device/device.h"
#include "common/host_callbacks.h"
#include "status/Gpiovoxmirape08.h"

namespace {

struct Published {
  const std::string* stateName = nullptr;
  int sets = 0;
  std::string lastValue;
  const std::string* inputNames = nullptr;  // the eight
  int inputSets = 0;
  std::map<std::string, std::string> inputs;  // as the host holds them
};

Published published;

bool IsInputName(const char* name) {
  for (int k = 0; k < kInputCount; ++k)
    if (published.inputNames[k] == name) return true;
  return false;
}

int32_t PLUGIN_CALL OnLog(HostContext, const char*) {
  return 0;
}

int32_t PLUGIN_CALL OnSet(HostContext, const char* name, const char* value) {
  if (*published.stateName == name) {
    ++published.sets;
    published.lastValue = value;
  }
  if (IsInputName(name)) {
    ++published.inputSets;
    published.inputs[name] = value;
  }
  return 0;
}

int32_t PLUGIN_CALL OnClear(HostContext, const char* name) {
  if (IsInputName(name)) published.inputs.erase(name);
  return 0;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hostCallbacks.log = OnLog;
  hostCallbacks.setVariable = OnSet;
  hostCallbacks.clearVariable = OnClear;
  Device device;
  StatusReporter reporter(device);
  reporter.inputVariables = true;
  published = Published();
  published.stateName = &reporter.stateVarName;
  published.inputNames = reporter.inputVarNames;
  ++device.links;  // as Device::Connect does before it sets connected
  device.connected = true;
  reporter.OnPoll();

  uint8_t model[16] = {};
  int sinceReset = 0;  // bytes of the model's current frame
  int frames = 0;
  int lastMask = -1;  // of the current link; -1 before its first frame
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xA5 && i + 1 < size) {
      uint8_t k = data[++i];
      if (k != 0xA5) {
        if (k & 1) {
          device.connected = false;
          reporter.OnPoll();
          Check(published.inputs.empty());
          sinceReset = 0;
          lastMask = -1;
          ++device.links;
          device.connected = true;
        }
        reporter.OnPoll();
        Check(reporter.rxCount.load() == sinceReset);
        continue;
      }
    }
    device.keepalivePending = 5;
    int inputSetsBefore = published.inputSets;
    Check(reporter.OnRxByte(b) == 0);
    model[sinceReset++] = b;
    int32_t count = reporter.rxCount.load();
    Check(count >= 0 && count <= 16);
    if (sinceReset == 16) {
      sinceReset = 0;
      ++frames;
      int mask = 0;
      for (int k = 0; k < 8; ++k) mask |= (model[2 * k + 1] != 0) << k;
      Check(published.lastValue == std::to_string(mask));
      Check(device.keepalivePending.load() == -1);
      // All eight on a link's first frame, then only the changed ones.
      int changed = lastMask < 0 ? 0xFF : (mask ^ lastMask);
      int changedCount = 0;
      for (int k = 0; k < 8; ++k) changedCount += (changed >> k) & 1;
      Check(published.inputSets - inputSetsBefore == changedCount);
      lastMask = mask;
      Check(published.inputs.size() == 8);
      for (int k = 0; k < 8; ++k) {
        Check(published.inputs[reporter.inputVarNames[k]] == ((mask >> k) & 1 ? "1" : "0"));
      }
    } else {
      Check(device.keepalivePending.load() == 5);
      Check(published.inputSets == inputSetsBefore);
    }
    Check(count == sinceReset);
    Check(published.sets == frames);
  }
  hostCallbacks = HostCallbacks();
  return 0;
}
