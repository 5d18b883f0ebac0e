// CPU time used by this process, for tests and benchmarks that check that a
// thread sleeps instead of spinning.
#pragma once

namespace os {

// User plus system time of all threads of the process, in seconds.
double ProcessCpuSeconds();

}  // namespace os
