// Events: Set wakes a waiter; an auto-reset event is taken by the wait that
// it ends (one waiter, or the next wait if none waits), a manual-reset one
// stays set until Reset and ends every wait. A Set before the wait is never
// lost, so "check, then wait" is safe.
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

inline constexpr int64_t kWaitForever = -1;

// kInvalidEvent when the system has none to give.
EventHandle EventCreate(bool manualReset = false);
void EventDestroy(EventHandle event);
void EventSet(EventHandle event);
void EventReset(EventHandle event);
// Waits until the event is set (true) or timeoutUs has passed (false). On
// Windows a timed wait ends on the system timer's grid: up to one timer
// period (15.625 ms by default) after it is due.
bool EventWait(EventHandle event, int64_t timeoutUs);
// The same, while the calling thread takes the messages that other threads
// send to its windows, as a modal wait does: a thread blocked in SendMessage
// to this one can finish. Posted messages stay queued. (POSIX: EventWait.)
bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs);
// One wait for the event and up to kMostWaitHandles others: 0 when the event
// was set (and taken, as by EventWait), 1 + i when others[i] is signalled
// (left as it is), -1 when timeoutUs passed first.
inline constexpr int kMostWaitHandles = 4;
int EventWaitAny(EventHandle event, const WaitHandle* others, int count, int64_t timeoutUs);
// The event as a handle for another thread's EventWaitAny (a manual-reset
// event: a wait leaves it set).
WaitHandle EventWaitHandle(EventHandle event);
// Whether handle is signalled now; takes nothing (for the manual-reset
// handles and descriptors that sockets signal with).
bool WaitHandleSignalled(WaitHandle handle);

}  // namespace os
