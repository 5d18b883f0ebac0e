// StatusReporter::OnRxByte for one whole 16-byte frame, with host callbacks
// that do nothing: the plugin's own work per reply, minus the socket reads.
#include <benchmark/benchmark.h>

#include "common/host_callbacks.h"
#include "device/device.h"
#include "status/Gpiovoxmirape08.h"

namespace {

int32_t PLUGIN_CALL DiscardLine(HostContext, const char* text) {
  benchmark::DoNotOptimize(text);
  return 0;
}

int32_t PLUGIN_CALL DiscardValue(HostContext, const char* name, const char* value) {
  benchmark::DoNotOptimize(name);
  benchmark::DoNotOptimize(value);
  return 0;
}

void BM_OnRxByteFrame(benchmark::State& state) {
  hostCallbacks.log = DiscardLine;
  hostCallbacks.setVariable = DiscardValue;
  Device device;
  StatusReporter reporter(device);
  const uint8_t frame[16] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  for (auto _ : state) {
    for (uint8_t byte : frame) benchmark::DoNotOptimize(reporter.OnRxByte(byte, 0));
  }
  state.SetItemsProcessed(state.iterations());
  hostCallbacks.log = nullptr;
  hostCallbacks.setVariable = nullptr;
}
BENCHMARK(BM_OnRxByteFrame);

}  // namespace
