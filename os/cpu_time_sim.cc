#include "os/cpu_time.h"

namespace os {

// The simulation spends no time on its threads' work.
double ProcessCpuSeconds() { return 0; }

}  // namespace os
