// The C++ library's throwers for std::string and std::vector (a length past
// max_size, a position past the end, no memory), defined in the DLL. The
// library's own are all in one object with every standard exception class,
// whose strings are a second, copy-on-write string implementation: some 50 KB
// of a DLL that must stay within 256 KiB. Nothing in the plugin catches these
// by type: Settings puts what() in its log line, everything else ends them in
// catch (...), so one exception type with the library's message is all they
// need to be.
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

namespace {

class LibraryError : public std::exception {
 public:
  explicit LibraryError(const char* what) { snprintf(what_, sizeof what_, "%s", what); }
  // The library's own format: %s, %zu and %% only.
  LibraryError(const char* format, va_list args) { vsnprintf(what_, sizeof what_, format, args); }
  const char* what() const noexcept override { return what_; }

 private:
  char what_[160];
};

}  // namespace

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
void __throw_length_error(const char* what) { throw LibraryError(what); }
void __throw_logic_error(const char* what) { throw LibraryError(what); }
void __throw_out_of_range(const char* what) { throw LibraryError(what); }
void __throw_out_of_range_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LibraryError error(format, args);
  va_end(args);
  throw error;
}

}  // namespace std
