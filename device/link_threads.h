// The two link threads of a Device; arg is the Device.
#pragma once

// The receive loop: blocking one-byte reads, each byte to onRxByte.
void WorkerProc(void* arg);
// The supervisor: first connect, then one tick every tickMs: keepalive, reply
// time-out, reconnect, outgoing queue, onTick.
void ConnKeepaliveProc(void* arg);
