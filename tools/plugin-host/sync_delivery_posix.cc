#include "tools/plugin-host/sync_delivery.h"

namespace platform {

// No window messages here: a line is delivered on the thread that logs it.
bool StartSyncDelivery() { return false; }
void Deliver(void (*fn)(const char*), const char* text) { fn(text); }
void TakeMessages() {}

}  // namespace platform
