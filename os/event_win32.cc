#include "os/event.h"

namespace os {

EventHandle EventCreate() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event != nullptr ? event : kInvalidEvent;
}

void EventDestroy(EventHandle event) {
  if (event != kInvalidEvent) CloseHandle(event);
}

void EventSet(EventHandle event) { SetEvent(event); }

bool EventWait(EventHandle event, int64_t timeoutUs) {
  DWORD ms = INFINITE;
  if (timeoutUs >= 0) {
    // Rounded up: a wait that ends early only costs the caller another wait.
    int64_t rounded = (timeoutUs + 999) / 1000;
    ms = rounded >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(rounded);
  }
  return WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

}  // namespace os
