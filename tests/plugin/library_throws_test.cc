// The DLL's own throwers for the C++ library, linked here as in the DLL: a
// string, vector or allocator asked for the impossible throws an exception
// that catch (const std::exception&) takes, with the library's message.
// A plain program: Google Test itself needs the library's throwers that the
// DLL does not replace, and both sets cannot be linked into one program.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kText = "ab";
const char* volatile none = nullptr;

void SubstrPastTheEnd() { (void)kText.substr(3); }
void AtPastTheEnd() { (void)kText.at(2); }
void VectorPastMaxSize() { std::vector<char> huge(SIZE_MAX); }
void ReservePastMaxSize() { std::vector<int>().reserve(SIZE_MAX / 2); }
void StringFromNull() { std::string from(none); }
void AllocatePastMaxSize() {
  std::allocator<int> numbers;
  numbers.deallocate(numbers.allocate(SIZE_MAX / 8 + 1), SIZE_MAX / 8 + 1);
}

struct Case {
  const char* what;
  void (*call)();
  const char* message;
};

const Case kCases[] = {
    {"a position past the end", SubstrPastTheEnd,
     "basic_string::substr: __pos (which is 3) > this->size() (which is 2)"},
    {"an index past the end", AtPastTheEnd,
     "basic_string::at: __n (which is 2) >= this->size() (which is 2)"},
    {"a length past max_size", VectorPastMaxSize,
     "cannot create std::vector larger than max_size()"},
    {"a reserve past max_size", ReservePastMaxSize, "vector::reserve"},
    {"construction from null", StringFromNull, "basic_string: construction from null is not valid"},
    {"an allocation past max_size", AllocatePastMaxSize, "std::bad_alloc"},
};

}  // namespace

int main() {
  int failures = 0;
  for (const Case& c : kCases) {
    std::string what = "(nothing thrown)";
    try {
      c.call();
    } catch (const std::exception& error) {
      what = error.what();
    }
    const bool ok = what == c.message;
    printf("%s %s: \"%s\"\n", ok ? "ok  " : "FAIL", c.what, what.c_str());
    if (!ok) {
      printf("     expected \"%s\"\n", c.message);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
