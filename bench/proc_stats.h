// What a process costs, read from Linux's /proc. Under Wine the same files are
// reached through the Z: drive, so one portable reader serves both builds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

// The /proc name of this process: "self" natively. Under Wine "self" would
// be the wineserver, which opens files for its clients, so the process is
// found instead by a text that only its own command line holds ("" when not
// found).
std::string SelfPid(const std::string& uniqueArgument);

// CPU time (user + system) of every live thread of process pid, in seconds; negative when /proc
// cannot be read.
double ProcessCpuSeconds(const std::string& pid);

// Voluntary context switches (the times a thread blocked and was woken) of
// every live thread of process pid, by Linux thread id; empty when /proc
// cannot be read.
std::map<std::string, int64_t> ThreadWakeups(const std::string& pid);

// The name the system gives thread tid of process pid ("" when unknown).
std::string ThreadName(const std::string& pid, const std::string& tid);

// Resident private memory of process pid in bytes (its private clean and
// dirty pages), or -1 when /proc cannot be read.
int64_t PrivateBytes(const std::string& pid);

}  // namespace bench
