/*
 * A mutex-guarded first-in, first-out queue; Put sets the event after releasing the lock, with the
 * request already queued.
 */
#include "tools/plugin-host/requests.h"

void Requests::Put(const std::string& request) {
  {
    ScopedLock<Mutex> lock(lock_);
    queue_.push_back(request);
  }
  put_.Set();
}

bool Requests::Take(std::string* request) {
  ScopedLock<Mutex> lock(lock_);
  if (queue_.empty()) return false;
  *request = queue_.front();
  queue_.pop_front();
  return true;
}
