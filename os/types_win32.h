/*
 * Maps the os handle names to Winsock and Win32 types, keeping out of windows.h the old winsock.h
 * that clashes with winsock2.h.
 */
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

using WaitHandle = HANDLE;
inline const WaitHandle kNoWaitHandle = nullptr;

}  // namespace os
