// A program with one deliberate fault of each kind that the sanitizer builds
// look for, so that a test can show that a report really ends a child
// process with the exit code the reliability tests look for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile int shared = 0;  // written by two threads without a lock in "race"
// Volatile, so that the compiler neither sees through nor drops the faults.
int* volatile freed = nullptr;
void* volatile lost = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  volatile int sink = 0;
  if (strcmp(mode, "race") == 0) {
    // Many unsynchronised writes from both sides, so that the race is seen
    // however the two threads happen to be scheduled.
    std::thread other([] {
      for (int i = 0; i < 100000; ++i) ++shared;
    });
    for (int i = 0; i < 100000; ++i) ++shared;
    other.join();
  } else if (strcmp(mode, "use-after-free") == 0) {
    freed = new int(1);
    delete freed;
    sink = *freed;
  } else if (strcmp(mode, "leak") == 0) {
    lost = malloc(64);
    lost = nullptr;
  } else if (strcmp(mode, "overflow") == 0) {
    volatile int big = 0x7fffffff;
    sink = big + argc;
  } else {
    fprintf(stderr, "usage: sanitizer_canary race|use-after-free|leak|overflow\n");
    return 2;
  }
  return sink == 12345 ? 1 : 0;
}
