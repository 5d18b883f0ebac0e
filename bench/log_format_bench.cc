// CLog::Print into a host log callback that does nothing: the cost of
// formatting one line, which every received frame pays once.
#include <benchmark/benchmark.h>

#include "common/log.h"
#include "common/host_callbacks.h"

namespace {

int32_t PLUGIN_CALL DiscardLine(HostContext, const char* text) {
  benchmark::DoNotOptimize(text);
  return 0;
}

void BM_LogPrintRxLine(benchmark::State& state) {
  hostCallbacks.log = DiscardLine;
  CLog* log = CLog::Instance();
  for (auto _ : state) {
    log->Print("RX buf: %02X %02X %02X %02X  %02X %02X %02X %02X\n", 1, 0, 0, 0, 0, 0, 0, 1);
  }
  hostCallbacks.log = nullptr;
}
BENCHMARK(BM_LogPrintRxLine);

void BM_LogPrintShortLine(benchmark::State& state) {
  hostCallbacks.log = DiscardLine;
  CLog* log = CLog::Instance();
  for (auto _ : state) log->Print("TX: %dB", 11);
  hostCallbacks.log = nullptr;
}
BENCHMARK(BM_LogPrintShortLine);

}  // namespace
