// The host's callbacks and the three forwarders through which the rest of the
// plugin reaches the host.
#pragma once

#include <cstdint>

// The Windows API calling convention on 32-bit Windows (callee pops); the
// build defines OS_STDCALL, empty on other platforms.
#define PLUGIN_CALL OS_STDCALL

using HostContext = intptr_t;  // opaque, one 32-bit word in the product
using LogCallback = int32_t(PLUGIN_CALL*)(HostContext context, const char* text);
using SetVariableCallback = int32_t(PLUGIN_CALL*)(HostContext context, const char* name,
                                                  const char* value);
using ClearVariableCallback = int32_t(PLUGIN_CALL*)(HostContext context, const char* name);
using OpaqueCallback = void*;  // stored for the host, never called

// Written by the setter exports on the host's thread (before Connect), read by
// every thread that prints or publishes.
struct HostCallbacks {
  HostContext context;
  LogCallback log;
  OpaqueCallback second;
  OpaqueCallback third;
  OpaqueCallback pagingTx;
  OpaqueCallback clearDial;
  SetVariableCallback setVariable;
  ClearVariableCallback clearVariable;
};

extern HostCallbacks hostCallbacks;

// The gate to the host: asked with arg on every callback, on the calling
// thread; false holds that callback back (a thread of a run whose Disconnect
// gave up waiting for it calls the host no more). Set by the link's owner;
// null lets every call through.
using HostGate = bool (*)(void* arg);
void HostGateSet(HostGate gate, void* arg);
// Whether the gate lets this thread's callbacks through now.
bool HostGateOpen();

// Each skips an unset callback: the line is dropped, the variable calls return -1.
void HostLog(const char* text);
int32_t HostSetVariable(const char* name, const char* value);
int32_t HostClearVariable(const char* name);
