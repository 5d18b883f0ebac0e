/*
 * Finds the plugin's dialog by scanning the process's windows, then reads and drives it through
 * window messages from other threads. Commands look the dialog up afresh, while the lamp watcher
 * keeps the handle it was started with. Input that the dialog's own loop must interpret is posted;
 * text typed into an edit is sent, so it has been handled before the reply line is printed. In the
 * other direction, Wake posts to the owner window, whose procedure runs the callback on the thread
 * that dispatches the message.
 */
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "settings_window/settings_window_ids.h"
#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/window_driver.h"
#include "tools/plugin-host/window_text_win32.h"

namespace window_driver {
namespace {

const UINT kWakeMessage = WM_APP + 1;
void (*wakeCallback)() = nullptr;  // set on the main thread before the owner exists

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kWakeMessage) {
    if (wakeCallback != nullptr) wakeCallback();
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // #32770 is the system's class for dialogs. The process check keeps out other programs' dialogs,
  // and the first visible match ends the enumeration.
  if (process == GetCurrentProcessId() && IsWindowVisible(window) && ClassOf(window) == "#32770") {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

// The plugin's dialog, if one is up.
HWND Dialog() {
  HWND found = nullptr;
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string FontOf(HWND window) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  LOGFONTA face{};
  // WM_GETFONT answers null when a window draws in the system font, so "none" covers that case
  // too.
  if (font == nullptr || GetObjectA(font, sizeof face, &face) == 0) return "none";
  return face.lfFaceName;
}

struct Dump {
  int n;
};

BOOL CALLBACK DumpControl(HWND control, LPARAM) {
  LONG style = GetWindowLongA(control, GWL_STYLE);
  PrintLine("CONTROL id=%d class=%s enabled=%d visible=%d tabstop=%d text=\"%s\"",
            GetDlgCtrlID(control), ClassOf(control).c_str(), IsWindowEnabled(control) ? 1 : 0,
            IsWindowVisible(control) ? 1 : 0, (style & WS_TABSTOP) ? 1 : 0,
            Escape(TextOf(control)).c_str());
  // The low four bits of a button's style hold its kind, the rest are flags: 0x50010003 & 0x0F is
  // 3, BS_AUTOCHECKBOX.
  if (ClassOf(control) == "Button" && (style & 0x0F) == BS_AUTOCHECKBOX) {
    PrintLine("CHECKED id=%d %d", GetDlgCtrlID(control),
              SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
  }
  return TRUE;
}

// The focused window of the dialog's thread.
HWND FocusOf(HWND dialog) {
  GUITHREADINFO info{};
  // GetGUIThreadInfo fails unless cbSize is set. It is used because GetFocus sees only the calling
  // thread's own focus.
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

void Key(HWND dialog, const std::string& name) {
  HWND target = FocusOf(dialog);
  if (target == nullptr) target = dialog;
  if (name.rfind("alt+", 0) == 0 && name.size() == 5) {
    // A mnemonic: the dialog's loop takes it to the control it names.
    const char letter = name[4];
    // Bit 29 of lParam says that Alt is held. The keys are posted, not sent, because a dialog loop
    // picks out mnemonics, Tab and Enter from the messages it takes off the queue.
    PostMessageA(target, WM_SYSKEYDOWN, VK_MENU, 1 << 29);
    PostMessageA(target, WM_SYSCHAR, static_cast<WPARAM>(letter), 1 << 29);
    PostMessageA(target, WM_KEYUP, VK_MENU, 0xC0000001);
    return;
  }
  // No virtual key has code 0, so 0 can mark an unknown name.
  WPARAM key = name == "enter" ? VK_RETURN : name == "esc" ? VK_ESCAPE : name == "tab" ? VK_TAB : 0;
  if (key == 0) {
    PrintLine("ERROR window key %s: unknown key", name.c_str());
    return;
  }
  PostMessageA(target, WM_KEYDOWN, key, 1);
  if (key == VK_RETURN || key == VK_ESCAPE) {
    PostMessageA(target, WM_CHAR, key == VK_RETURN ? '\r' : 0x1B, 1);
  }
  // 0xC0000001 is a repeat count of 1 plus bits 30 and 31: the key was down and is now released.
  PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

// The eight lamps as one word: 1 on, 0 off, ? unknown (from the text a
// screen reader is given).
std::string Lamps(HWND dialog) {
  std::string lamps;
  for (int k = 0; k < 8; ++k) {
    // Relies on the eight lamp ids being consecutive from IDC_LAMP1. A missing control reads as
    // empty text and so gives '?'.
    const std::string text = TextOf(GetDlgItem(dialog, IDC_LAMP1 + k));
    lamps += text.find(": on") != std::string::npos    ? '1'
             : text.find(": off") != std::string::npos ? '0'
                                                       : '?';
  }
  return lamps;
}

// Prints a LAMPS line at every change of the lamps, looking every 2 ms,
// until the dialog is gone.
void WatchLamps(HWND dialog) {
  std::thread([dialog] {
    // Starts empty, so the first reading of eight characters differs and is printed as the
    // starting state.
    std::string shown;
    while (IsWindow(dialog)) {
      const std::string lamps = Lamps(dialog);
      if (lamps != shown) PrintLine("LAMPS %s", lamps.c_str());
      shown = lamps;
      Sleep(2);
    }
  }).detach();
}

}  // namespace

os::WindowHandle CreateOwner(void (*onWake)()) {
  wakeCallback = onWake;
  WNDCLASSA kind{};
  kind.lpfnWndProc = OwnerProc;
  kind.hInstance = GetModuleHandleA(nullptr);
  kind.lpszClassName = "PluginHostOwner";
  RegisterClassA(&kind);  // fails harmlessly when registered already
  return CreateWindowExA(0, "PluginHostOwner", "plugin-host", WS_OVERLAPPEDWINDOW, 0, 0, 240, 120,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Must run on the thread that called CreateOwner, since Windows lets only the creating thread
// destroy a window.
void DestroyOwner(os::WindowHandle owner) {
  if (owner != nullptr) DestroyWindow(owner);
}

void Wake(os::WindowHandle owner) {
  // Posting returns at once; the callback runs later, when the owner's thread dispatches the
  // message.
  if (owner != nullptr) PostMessageA(owner, kWakeMessage, 0, 0);
}

struct Watch::State {
  HWND owner;
  std::atomic<bool> stop{false};
  std::thread thread;
};

Watch::Watch(os::WindowHandle owner) : state_(new State) {
  State* state = state_;
  // Set before the thread starts, so only stop needs to be atomic.
  state->owner = owner;
  state->thread = std::thread([state] {
    while (!state->stop.load()) {
      HWND dialog = Dialog();
      if (dialog != nullptr) {
        HWND dialogOwner = GetWindow(dialog, GW_OWNER);
        RECT area{};
        GetWindowRect(dialog, &area);
        // A modal dialog disables its owner, hence modal=yes when the owner is disabled. The rect
        // is size, then position: left 100, top 50, right 450, bottom 350 prints 350x300+100+50.
        PrintLine("WINDOW caption=\"%s\" owner=%s modal=%s font=\"%s\" rect=%ldx%ld+%ld+%ld",
                  Escape(TextOf(dialog)).c_str(),
                  state->owner == nullptr       ? "none"
                  : dialogOwner == state->owner ? "yes"
                                                : "no",
                  state->owner == nullptr         ? "none"
                  : IsWindowEnabled(state->owner) ? "no"
                                                  : "yes",
                  Escape(FontOf(dialog)).c_str(), area.right - area.left, area.bottom - area.top,
                  area.left, area.top);
        // The thread ends after one line, so a later dialog needs a new Watch.
        return;
      }
      Sleep(10);
    }
  });
}

Watch::~Watch() {
  state_->stop.store(true);
  // The join comes before the delete because the thread reads the state until it ends.
  state_->thread.join();
  delete state_;
}

void Command(const std::string& command) {
  static int dumps = 0;  // the stdin reader's
  HWND dialog = Dialog();
  if (dialog == nullptr) {
    PrintLine("ERROR window %s: no dialog is up", command.c_str());
    return;
  }
  const size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  // "type 12 ab c" gives the verb "type" and the rest "12 ab c", which the type branch splits
  // again into id 12 and text "ab c". Without a space the rest is empty.
  const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
  if (verb == "dump") {
    const int n = ++dumps;
    PrintLine("DUMP %d", n);
    EnumChildWindows(dialog, DumpControl, 0);
    PrintLine("DUMP %d end", n);
  } else if (verb == "type") {
    const size_t gap = rest.find(' ');
    HWND edit = GetDlgItem(dialog, atoi(rest.substr(0, gap).c_str()));
    const std::string text = gap == std::string::npos ? std::string() : rest.substr(gap + 1);
    // As a user who selects the old text and types over it.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // Backspace deletes the selection, so an empty TEXT clears the edit.
    SendMessageA(edit, WM_CHAR, VK_BACK, 1);
    // The cast stops a signed char from being sign-extended: byte 0xE9 arrives as 0xE9, not
    // 0xFFFFFFE9.
    for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    PrintLine("TYPED %s", Escape(rest).c_str());
  } else if (verb == "click") {
    // Posted, so the stdin reader isn't held up if the click's handler runs long or opens another
    // modal window.
    PostMessageA(GetDlgItem(dialog, atoi(rest.c_str())), BM_CLICK, 0, 0);
  } else if (verb == "key") {
    Key(dialog, rest);
  } else if (verb == "watch") {
    WatchLamps(dialog);
  } else if (verb == "focus") {
    PrintLine("FOCUS id=%d", GetDlgCtrlID(FocusOf(dialog)));
  } else {
    PrintLine("ERROR window %s: unknown command", command.c_str());
  }
}

}  // namespace window_driver
