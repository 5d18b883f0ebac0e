// Steps that the bench programs which drive the whole plugin share: the
// key=value output that scripts/bench.sh reads, and a Connect or a frame
// waited for.
#pragma once

#include <cstdint>

#include "bench/bench_host.h"
#include "bench/bench_module.h"

namespace bench {

constexpr double kTickNs = 20e6;

void Put(const char* key, double value);
void PutCount(const char* key, int64_t value);
// Says on stderr why a figure is missing; returns 1 for the exit code.
int Fail(const char* why);
double Ms(int64_t ns);

// Connect, and wait for the link variable to become "1"; returns the time it
// took in ticks, or a negative value.
double ConnectAndWait(BenchHost& host);
// Waits until the module has accepted the plugin's connection and read its
// preamble: the plugin sees the link up before the module's accept returns.
// connection counts the module's accepts, 1 for the first.
bool ModuleReady(FrameSink& host, BenchModule& module, int connection = 1);
// Waits until the receiver (the plugin's receive thread, or the reference's)
// has taken one more frame, which proves it is back in its wait.
bool OneFrame(FrameSink& host, BenchModule& module, int connection = 1);

}  // namespace bench
