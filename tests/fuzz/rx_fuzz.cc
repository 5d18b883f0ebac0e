// libFuzzer target for the receive path: arbitrary bytes through
// StatusReporter::OnRxByte, with link drops published by OnPoll in between,
// checked against a model of the frame counting.
//
// Input: every byte is a received byte, except that 0xA5 starts a two-byte
// command: 0xA5 0xA5 receives one 0xA5; 0xA5 k with k odd is a drop seen by a
// tick (partial frame discarded) and the reconnect seen by the next; 0xA5 k
// with k even is a tick that sees no change.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/device.h"
#include "common/host_callbacks.h"
#include "status/Gpiovoxmirape08.h"

namespace {

struct Published {
  const std::string* stateName = nullptr;
  int sets = 0;
  std::string lastValue;
};

Published published;

int32_t PLUGIN_CALL OnLog(HostContext, const char*) {
  return 0;
}

int32_t PLUGIN_CALL OnSet(HostContext, const char* name, const char* value) {
  if (*published.stateName == name) {
    ++published.sets;
    published.lastValue = value;
  }
  return 0;
}

int32_t PLUGIN_CALL OnClear(HostContext, const char*) {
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
  published = Published();
  published.stateName = &reporter.stateVarName;
  device.connected = true;
  reporter.OnPoll();

  uint8_t model[16] = {};
  int sinceReset = 0;  // bytes of the model's current frame
  int frames = 0;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xA5 && i + 1 < size) {
      uint8_t k = data[++i];
      if (k != 0xA5) {
        if (k & 1) {
          device.connected = false;
          reporter.OnPoll();
          sinceReset = 0;
          device.connected = true;
        }
        reporter.OnPoll();
        Check(reporter.rxCount.load() == sinceReset);
        continue;
      }
    }
    device.keepalivePending = 5;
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
    } else {
      Check(device.keepalivePending.load() == 5);
    }
    Check(count == sinceReset);
    Check(published.sets == frames);
  }
  hostCallbacks = HostCallbacks();
  return 0;
}
