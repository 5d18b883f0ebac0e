/*
 * Maps the os handle names to pthread types, int descriptors and pointers.
 */
#pragma once

#include <pthread.h>

namespace os {

using Socket = int;
// Valid descriptors are never negative, so -1 cannot match one; 0 is a valid descriptor.
inline constexpr Socket kInvalidSocket = -1;

using ThreadHandle = pthread_t;
inline const ThreadHandle kInvalidThread = static_cast<pthread_t>(-1);

using MutexStorage = pthread_mutex_t;

struct PosixEvent;
using EventHandle = PosixEvent*;
inline constexpr EventHandle kInvalidEvent = nullptr;

using WindowHandle = void*;
using LibraryHandle = void*;

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

using WaitHandle = int;  // a descriptor, readable when signalled
inline constexpr WaitHandle kNoWaitHandle = -1;

}  // namespace os
