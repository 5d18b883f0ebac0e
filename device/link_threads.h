// The two link threads of a Device; arg is the Device. Each waits in one
// place, for its own work or its own stop, and no thread has to break
// another out of a call.
#pragma once

#include <cstdint>

#include "os/types.h"

class Device;

// The receive loop: takes each new link from the supervisor, reads what its
// socket holds while the link is up, each byte in order to onRxByte, and
// closes the socket once the link has ended. It waits for the socket and
// its wake event together, without polling.
void WorkerProc(void* arg);
// The supervisor: the first connect, then the ticks of the link's schedule
// (keepalive, reply time-out, reconnect, outgoing queue) and onTick. It sleeps
// until the next tick with anything to do, or until the link goes down or
// the Device stops.
void ConnKeepaliveProc(void* arg);

// Hands count bytes read from s, the socket of link, to onRxByte one by one,
// while s is still that link's socket; a non-zero result closes s. Returns
// whether every byte was handed on. Receive thread.
bool DeliverBytes(Device& device, os::Socket s, uint32_t link, const uint8_t* bytes, int count);
