// Settings::Read and Settings::Write of the ten keys on a real file, as
// Connect and Disconnect do them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

namespace {

std::string BenchFile() {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
         "/gpio_settings_bench.cfg";
}

void BM_SettingsWrite(benchmark::State& state) {
  Settings settings{};
  std::string path = BenchFile();
  settings.Read(path);  // a file it has not read would be left alone
  for (auto _ : state) benchmark::DoNotOptimize(settings.Write(path));
  std::remove(path.c_str());
}
BENCHMARK(BM_SettingsWrite);

void BM_SettingsRead(benchmark::State& state) {
  Settings settings{};
  std::string path = BenchFile();
  settings.Write(path);
  for (auto _ : state) benchmark::DoNotOptimize(settings.Read(path));
  std::remove(path.c_str());
}
BENCHMARK(BM_SettingsRead);

}  // namespace
