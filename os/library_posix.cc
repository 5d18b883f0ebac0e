/*
 * Maps plugin loading onto the dl* calls; the reason for a failure stays in the C library until
 * LibraryLastError fetches it.
 */
#include <dlfcn.h>

#include "os/library.h"

namespace os {

LibraryHandle LibraryOpen(const char* path) {
  // RTLD_NOW resolves all undefined functions here, so a missing one fails the open, not a later
  // call.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(LibraryHandle library, const char* name) {
  return dlsym(library, name);
}

void LibraryClose(LibraryHandle library) {
  dlclose(library);
}

bool LibraryIsLoaded(const char* path) {
  void* library = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);  // RTLD_NOLOAD still counted a reference
  return true;
}

std::string LibraryLastError() {
  // dlerror clears the message as it returns it: a second call in a row gets the fallback text.
  const char* text = dlerror();
  return text != nullptr ? text : "no error reported";
}

}  // namespace os
