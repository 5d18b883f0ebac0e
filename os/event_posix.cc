#include "os/event.h"

#include <errno.h>
#include <time.h>

#include <new>

namespace os {

struct PosixEvent {
  pthread_mutex_t mutex;
  pthread_cond_t changed;  // on CLOCK_MONOTONIC
  bool set = false;        // guarded by mutex
};

EventHandle EventCreate() {
  PosixEvent* event = new (std::nothrow) PosixEvent;
  if (event == nullptr) return kInvalidEvent;
  pthread_mutex_init(&event->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&event->changed, &attr);
  pthread_condattr_destroy(&attr);
  return event;
}

void EventDestroy(EventHandle event) {
  if (event == kInvalidEvent) return;
  pthread_cond_destroy(&event->changed);
  pthread_mutex_destroy(&event->mutex);
  delete event;
}

void EventSet(EventHandle event) {
  pthread_mutex_lock(&event->mutex);
  event->set = true;
  pthread_cond_signal(&event->changed);
  pthread_mutex_unlock(&event->mutex);
}

bool EventWait(EventHandle event, int64_t timeoutUs) {
  timespec deadline;
  if (timeoutUs >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t ns = deadline.tv_nsec + timeoutUs % 1000000 * 1000;
    deadline.tv_sec += static_cast<time_t>(timeoutUs / 1000000 + ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  pthread_mutex_lock(&event->mutex);
  while (!event->set) {
    int result = timeoutUs >= 0
                     ? pthread_cond_timedwait(&event->changed, &event->mutex, &deadline)
                     : pthread_cond_wait(&event->changed, &event->mutex);
    if (result == ETIMEDOUT) break;
  }
  bool wasSet = event->set;
  event->set = false;
  pthread_mutex_unlock(&event->mutex);
  return wasSet;
}

bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs) {
  return EventWait(event, timeoutUs);
}

}  // namespace os
