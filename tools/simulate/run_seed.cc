/*
 * Runs the module and host models in one simulated world until the options' end time, then copies
 * the kernel's verdict and trace out.
 */
#include "tools/simulate/run_seed.h"

#include "os/sim/kernel.h"
#include "os/sim/world.h"
#include "tools/simulate/host_model.h"
#include "tools/simulate/module_model.h"
#include "tools/simulate/options.h"

namespace simulate {

SeedResult RunSeed(uint64_t seed, int64_t minutes, FILE* trace) {
  sim::StartWorld(seed);
  if (trace != nullptr) sim::K().KeepWholeTrace(trace);
  const Options options = OptionsFor(seed, minutes);
  // Declared before the host, which is handed it, and so destroyed after it.
  ModuleModel module(options);
  HostModel host(options, module);
  module.Start();
  host.Start();
  sim::K().Run(options.endUs);
  host.Finish();
  // Read after Finish, so a failure raised there would still count.
  SeedResult result;
  result.failed = sim::K().Failed();
  result.failure = sim::K().Failure();
  result.traceHash = sim::K().TraceHash();
  result.traceTail = sim::K().TraceTail();
  return result;
}

}  // namespace simulate
