/*
 * Runs a callback on one chosen thread by sending a message to a message-only window which that
 * thread owns. SyncWindowProc unpacks the Delivery and makes the call, but only once the owning
 * thread looks for messages, as TakeMessages does; until then a Deliver from another thread
 * blocks.
 */
#include "tools/plugin-host/sync_delivery.h"

#include <windows.h>

namespace platform {

namespace {

HWND syncWindow = nullptr;
DWORD syncThread = 0;

struct Delivery {
  void (*fn)(const char*);
  const char* text;
};

LRESULT CALLBACK SyncWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    const Delivery* delivery = reinterpret_cast<const Delivery*>(lParam);
    delivery->fn(delivery->text);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool StartSyncDelivery() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = SyncWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "PluginHostSyncLog";
  RegisterClassA(&windowClass);
  syncWindow = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, windowClass.hInstance, nullptr);
  syncThread = GetCurrentThreadId();
  return syncWindow != nullptr;
}

void Deliver(void (*fn)(const char*), const char* text) {
  if (syncWindow == nullptr || GetCurrentThreadId() == syncThread) {
    fn(text);
    return;
  }
  // Can live on the stack because SendMessageA returns only after SyncWindowProc has handled the
  // message.
  Delivery delivery{fn, text};
  SendMessageA(syncWindow, WM_APP, 0, reinterpret_cast<LPARAM>(&delivery));
}

void TakeMessages() {
  MSG message;
  // PeekMessageA itself runs messages sent from other threads; the loop body sees only posted
  // ones.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace platform
