/*
 * Runs each thread with its own reference on the library this code lives in, so the code stays
 * mapped until the thread has left it. ThreadStart takes the reference and passes it on in a heap
 * record, which Trampoline copies and frees before it runs the procedure.
 */
#include "os/thread.h"

#include <new>

namespace os {
namespace {

struct Start {
  ThreadProc proc;
  void* arg;
  HMODULE module;  // the reference this thread holds on the library
};

DWORD WINAPI Trampoline(LPVOID param) {
  Start start = *static_cast<Start*>(param);
  delete static_cast<Start*>(param);
  start.proc(start.arg);
  // Drops the reference and exits without returning into code that may be
  // unmapped by then.
  FreeLibraryAndExitThread(start.module, 0);
}

}  // namespace

bool ThreadStart(ThreadProc proc, void* arg, ThreadHandle* handle) {
  HMODULE module = nullptr;
  // Without the unchanged-refcount flag this also raises the module's count; each failure below
  // must lower it again.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&Trampoline), &module)) {
    return false;
  }
  Start* start = new (std::nothrow) Start{proc, arg, module};
  // Suspended, so that priority and *handle are set before proc can run.
  HANDLE thread = start ? CreateThread(nullptr, 0, Trampoline, start, CREATE_SUSPENDED, nullptr)
                        : nullptr;
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
    return false;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  *handle = thread;
  ResumeThread(thread);
  return true;
}

void ThreadClose(ThreadHandle handle) { CloseHandle(handle); }

bool ThreadWaitForExit(ThreadHandle handle, int64_t timeoutUs) {
  // Rounds up: 1 us waits 1 ms, 1500 us wait 2 ms.
  const int64_t ms = timeoutUs <= 0 ? 0 : (timeoutUs + 999) / 1000;
  return WaitForSingleObject(handle, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

ThreadId CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace os
