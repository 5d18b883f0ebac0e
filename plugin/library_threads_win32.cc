// The few POSIX-threads calls that the C++ runtime's exception support makes
// (the unwinder's list of frame tables, the emergency pool, each thread's
// exception state), defined in the DLL on Windows' own primitives. With them
// here the static POSIX-threads library is not linked at all: it left two
// handles behind at every unload of the DLL, and the plugin starts its own
// threads with CreateThread, so nothing else of it is used. The runtime's
// locks are taken only while an exception is thrown or a table registered,
// never for long: a spin that yields is enough, and needs no handle.
#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace {

// The runtime's static initializers (-1, -2, -3) and 0 are "free", 1 "held".
const intptr_t kHeld = 1;

void LetOthersRun() { SwitchToThread(); }

// Keys made, freed at unload: a TLS index of an unloaded DLL would stay taken.
LONG keyCount = 0;
DWORD keys[16];

struct KeysFreedAtUnload {
  ~KeysFreedAtUnload();
} keysFreedAtUnload;

}  // namespace

extern "C" {

// The C runtime's list of destructors run at DLL_THREAD_DETACH (mingw-w64's
// tlsthrd.c): each thread's exception state is freed when the thread ends.
int ___w64_mingwthr_add_key_dtor(DWORD key, void (*dtor)(void*));
int ___w64_mingwthr_remove_key_dtor(DWORD key);

int pthread_mutex_init(intptr_t* mutex, const void*) {
  *mutex = 0;
  return 0;
}

int pthread_mutex_destroy(intptr_t*) { return 0; }

int pthread_mutex_lock(intptr_t* mutex) {
  for (;;) {
    const intptr_t state = *static_cast<volatile intptr_t*>(mutex);
    if (state != kHeld &&
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(mutex),
                                          reinterpret_cast<void*>(kHeld),
                                          reinterpret_cast<void*>(state)) ==
            reinterpret_cast<void*>(state)) {
      return 0;
    }
    LetOthersRun();
  }
}

int pthread_mutex_unlock(intptr_t* mutex) {
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(mutex), nullptr);
  return 0;
}

// 0: not run, 1: running, 2: done.
int pthread_once(volatile LONG* once, void (*function)()) {
  if (*once == 2) return 0;
  if (InterlockedCompareExchange(once, 1, 0) == 0) {
    function();
    InterlockedExchange(once, 2);
    return 0;
  }
  while (*once != 2) LetOthersRun();
  return 0;
}

int pthread_key_create(DWORD* key, void (*destructor)(void*)) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return EAGAIN;
  const LONG slot = InterlockedIncrement(&keyCount) - 1;
  if (slot >= static_cast<LONG>(sizeof keys / sizeof keys[0])) {
    InterlockedDecrement(&keyCount);
    TlsFree(index);
    return EAGAIN;
  }
  keys[slot] = index;
  if (destructor != nullptr) ___w64_mingwthr_add_key_dtor(index, destructor);
  *key = index;
  return 0;
}

void* pthread_getspecific(DWORD key) {
  // TlsGetValue clears the last error, which a caller may be about to read.
  const DWORD error = GetLastError();
  void* value = TlsGetValue(key);
  SetLastError(error);
  return value;
}

int pthread_setspecific(DWORD key, const void* value) {
  return TlsSetValue(key, const_cast<void*>(value)) ? 0 : EINVAL;
}

}  // extern "C"

KeysFreedAtUnload::~KeysFreedAtUnload() {
  for (LONG i = 0; i < keyCount; ++i) {
    ___w64_mingwthr_remove_key_dtor(keys[i]);
    TlsFree(keys[i]);
  }
}
