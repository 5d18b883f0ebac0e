// The handle types of the simulated backend: every handle is a number or an
// object of the simulation (os/sim/), never the system's.
#pragma once

#include <cstdint>

namespace sim {
class Waitable;
class SimEvent;
class SimMutex;
}  // namespace sim

namespace os {

// Socket numbers are handed out lowest first and again at once after a
// close, as Windows may.
using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

using ThreadHandle = int;
using ThreadId = uint32_t;  // 0 is no thread
inline constexpr ThreadHandle kInvalidThread = -1;

struct MutexStorage {
  sim::SimMutex* mutex;
};

using EventHandle = sim::SimEvent*;
inline constexpr EventHandle kInvalidEvent = nullptr;

using WindowHandle = void*;
using LibraryHandle = void*;

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Anything a simulated thread can wait for.
using WaitHandle = sim::Waitable*;
inline constexpr WaitHandle kNoWaitHandle = nullptr;

// A word shared between threads is about to be read or written: a point
// where the simulation may run another thread first.
void SharedAccess();

}  // namespace os
