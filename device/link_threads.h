// The two link threads of a Device; arg is the Device.
#pragma once

// The receive loop: blocking reads while the link is up, each byte to
// onRxByte; waits without polling while it is down.
void WorkerProc(void* arg);
// The supervisor: the first connect, then the ticks of the link's schedule
// (keepalive, reply time-out, reconnect, outgoing queue) and onTick. It sleeps
// until the next tick with anything to do, or until the link goes down or
// the Device stops.
void ConnKeepaliveProc(void* arg);

// Whether the calling thread is one of the two above: a host callback that
// calls Disconnect on it cannot wait for its own end.
bool IsLinkThread();
