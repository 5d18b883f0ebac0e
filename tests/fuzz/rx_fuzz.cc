// libFuzzer target for the receive path: arbitrary bytes handed on as the
// receive thread does with each read (DeliverBytes, a whole buffer at a time,
// into StatusReporter::OnRxByte), with link drops published by OnPoll in
// between, checked byte by byte against a model of the frame counting and of
// the host's view of the per-input variables.
//
// Input: every byte is a received byte, except that 0xA5 starts a two-byte
// command; the bytes between two commands are one read. 0xA5 0xA5 receives
// one 0xA5; 0xA5 k with k odd is a drop seen by a tick (partial frame
// discarded) and the reconnect seen by the next; 0xA5 k with k even is a tick
// that sees no change, and with bit 1 of k set the next read is one of the
// old link's, taken before the reconnect: none of it may be handed on.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "common/host_callbacks.h"
#include "device/device.h"
#include "device/link_threads.h"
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

// The model of the current link, checked after every byte handed on.
struct Model {
  StatusReporter* reporter = nullptr;
  Device* device = nullptr;
  uint8_t frame[16] = {};
  int sinceReset = 0;  // bytes of the model's current frame
  int frames = 0;
  int lastMask = -1;  // of the current link; -1 before its first frame
  int handed = 0;     // bytes handed on
};

Model model;

int32_t OnByte(uint8_t b, uint32_t link, void*) {
  Device& device = *model.device;
  StatusReporter& reporter = *model.reporter;
  Check(link == device.links.load());
  ++model.handed;
  device.keepalivePending = 5;
  int inputSetsBefore = published.inputSets;
  Check(reporter.OnRxByte(b, link) == 0);
  model.frame[model.sinceReset++] = b;
  int32_t count = reporter.rxCount.load();
  Check(count >= 0 && count <= 16);
  if (model.sinceReset == 16) {
    model.sinceReset = 0;
    ++model.frames;
    int mask = 0;
    for (int k = 0; k < 8; ++k) mask |= (model.frame[2 * k + 1] != 0) << k;
    Check(published.lastValue == std::to_string(mask));
    Check(device.keepalivePending.load() == -1);
    // All eight on a link's first frame, then only the changed ones.
    int changed = model.lastMask < 0 ? 0xFF : (mask ^ model.lastMask);
    int changedCount = 0;
    for (int k = 0; k < 8; ++k) changedCount += (changed >> k) & 1;
    Check(published.inputSets - inputSetsBefore == changedCount);
    model.lastMask = mask;
    Check(published.inputs.size() == 8);
    for (int k = 0; k < 8; ++k) {
      Check(published.inputs[reporter.inputVarNames[k]] == ((mask >> k) & 1 ? "1" : "0"));
    }
  } else {
    Check(device.keepalivePending.load() == 5);
    Check(published.inputSets == inputSetsBefore);
  }
  Check(count == model.sinceReset);
  Check(published.sets == model.frames);
  return 0;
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
  model = Model();
  model.reporter = &reporter;
  model.device = &device;
  device.onRxByte = OnByte;
  ++device.links;  // as Device::Connect does before it sets connected
  device.connected = true;
  reporter.OnPoll();

  std::string read;    // the bytes of one read
  bool stale = false;  // the next read is the old link's
  auto deliver = [&] {
    if (read.empty()) return;
    int before = model.handed;
    int framesBefore = model.frames;
    const uint32_t link = stale ? device.links.load() - 1 : device.links.load();
    bool whole =
        DeliverBytes(device, device.socket, link, reinterpret_cast<const uint8_t*>(read.data()),
                     static_cast<int>(read.size()));
    Check(whole == !stale);
    Check(model.handed - before == (stale ? 0 : static_cast<int>(read.size())));
    if (stale) Check(model.frames == framesBefore);
    read.clear();
    stale = false;
  };
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xA5 && i + 1 < size) {
      uint8_t k = data[++i];
      if (k != 0xA5) {
        deliver();
        if (k & 1) {
          device.connected = false;
          reporter.OnPoll();
          Check(published.inputs.empty());
          model.sinceReset = 0;
          model.lastMask = -1;
          ++device.links;
          device.connected = true;
        } else {
          stale = (k & 2) != 0;
        }
        reporter.OnPoll();
        Check(reporter.rxCount.load() == model.sinceReset);
        continue;
      }
    }
    read += static_cast<char>(b);
  }
  deliver();
  hostCallbacks = HostCallbacks();
  return 0;
}
