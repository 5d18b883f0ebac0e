// What the console host's main thread is asked to do next ("quit",
// "disconnect", "connect"), by the stdin reader, Ctrl+C or a callback on a
// plugin thread. Any thread puts; the main thread takes and waits.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/event.h"
#include "common/mutex.h"

class Requests {
 public:
  void Put(const std::string& request);
  // The oldest request not yet taken; false when there is none.
  bool Take(std::string* request);
  // Until a request is put or timeoutUs (os::kWaitForever: none) runs out.
  void Wait(int64_t timeoutUs) { put_.Wait(timeoutUs); }

 private:
  Mutex lock_;                      // guards queue_
  std::deque<std::string> queue_;   // any thread puts, the main thread takes
  Event put_;
};
