#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

namespace os {

using Socket = SOCKET;
inline constexpr Socket kInvalidSocket = INVALID_SOCKET;

using ThreadHandle = HANDLE;
using ThreadId = DWORD;  // 0 is no thread
inline const ThreadHandle kInvalidThread = INVALID_HANDLE_VALUE;

using MutexStorage = CRITICAL_SECTION;

using EventHandle = HANDLE;
inline const EventHandle kInvalidEvent = nullptr;

using WindowHandle = HWND;
using LibraryHandle = HMODULE;

using FileHandle = HANDLE;
// CreateFile fails with INVALID_HANDLE_VALUE, CreateEvent with null, so kInvalidFile and
// kInvalidEvent differ.
inline const FileHandle kInvalidFile = INVALID_HANDLE_VALUE;

// What a thread can wait for beside its event: any waitable handle.
using WaitHandle = HANDLE;
inline const WaitHandle kNoWaitHandle = nullptr;

// A word shared between threads is about to be read or written: nothing
// to do here (the simulated backend may run another thread first).
inline void SharedAccess() {}

}  // namespace os
