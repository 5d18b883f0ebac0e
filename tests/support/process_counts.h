// The calling process's threads, open handles (descriptors natively) and
// private memory, for tests that check that repeated work leaks none.
#pragma once

struct ProcessCounts {
  long threads = -1;
  long handles = -1;
  long privateKiB = -1;
};

ProcessCounts CurrentProcessCounts();
