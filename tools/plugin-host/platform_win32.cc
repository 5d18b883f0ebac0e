/*
 * Implements the platform calls with the Win32 API and a small assembly routine for checked calls.
 * The message box watcher polls from its own thread: each round lists the visible dialogs of this
 * process, prints a line for those not seen before and posts a button press to all of them. That
 * thread shares one State with the BoxWatcher object, which stops and joins it before freeing the
 * State.
 */
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/platform.h"
#include "tools/plugin-host/window_text_win32.h"

// The assembly below uses 32-bit registers and counts arguments in 4-byte stack slots, so it
// cannot serve a 64-bit build.
static_assert(sizeof(void*) == 4, "the Windows build is 32-bit x86 (i686) only");

// The stack check, in the caller's (cdecl) convention: saves ESP in EDI
// (callee-saved), pushes the words right to left, calls, compares ESP with
// EDI, then restores ESP whatever the callee did so that the host goes on.
asm(R"(
    .text
    .globl _PluginHostCallChecked
_PluginHostCallChecked:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    xorl %ecx, %ecx
    cmpl %edi, %esp
    sete %cl
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// C linkage on 32-bit Windows adds one leading underscore, which gives the label used above. The
// parameters lie at 8, 12, 16 and 20 from EBP, so their order and sizes must stay in step with the
// assembly. With two arguments 8 bytes are pushed: a callee that pops 8 yields 1, one that pops
// none yields 0. EAX is left alone after the call and so carries the result back.
extern "C" uint32_t PluginHostCallChecked(const void* fn, const uint32_t* args, unsigned count,
                                          uint32_t* balanced);

namespace platform {

namespace {
void (*interruptCallback)() = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  // FALSE hands other events, such as closing the console, to the next handler; TRUE below marks
  // the event as dealt with, so the default handler does not end the process.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (interruptCallback != nullptr) interruptCallback();
  return TRUE;
}
}  // namespace

// The system calls the handler on a thread of its own.
void WatchInterrupts(void (*onInterrupt)()) {
  // Stored before the handler is registered, so that an early Ctrl+C already finds it.
  interruptCallback = onInterrupt;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
}

bool StackCheckAvailable() {
  return true;
}

uint32_t CallChecked(const void* fn, const uint32_t* args, unsigned count, bool* balanced) {
  // A full 32-bit word because the assembly stores four bytes; passing the caller's bool directly
  // would overwrite what lies beside it.
  uint32_t same = 0;
  uint32_t result = PluginHostCallChecked(fn, args, count, &same);
  *balanced = same != 0;
  return result;
}

void* HoldFile(const std::string& path, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFile reports failure as INVALID_HANDLE_VALUE, not as null, so it is translated to the
  // null that callers test for.
  if (file != INVALID_HANDLE_VALUE) return file;
  *error = "CreateFile failed with error " + std::to_string(GetLastError());
  return nullptr;
}

void ReleaseFile(void* held) {
  CloseHandle(static_cast<HANDLE>(held));
}

// Uses the system's STATIC class, so no window class has to be registered. The window belongs to
// the calling thread, and DestroyWindow works only from that same thread.
os::WindowHandle CreateOwnerWindow() {
  return CreateWindowExA(0, "STATIC", "plugin-host", WS_OVERLAPPEDWINDOW, 0, 0, 240, 120, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

void DestroyOwnerWindow(os::WindowHandle window) {
  if (window != nullptr) DestroyWindow(window);
}

namespace {

// Compares handles, not pictures: the system's stock icons are shared, so loading one again gives
// the same handle and nothing has to be freed.
const char* IconName(HICON icon) {
  if (icon == nullptr) return "none";
  struct Known {
    LPCSTR id;
    const char* name;
  };
  const Known known[] = {{IDI_INFORMATION, "information"},
                         {IDI_WARNING, "warning"},
                         {IDI_ERROR, "error"},
                         {IDI_QUESTION, "question"}};
  for (const Known& k : known) {
    if (LoadIconA(nullptr, k.id) == icon) return k.name;
  }
  return "other";
}

// Goes by control id and not by caption, so the output does not depend on the language of Windows.
const char* ButtonName(int id) {
  switch (id) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    default:
      return "other";
  }
}

struct BoxParts {
  std::string text;
  HICON icon = nullptr;
  std::string buttons;
};

// Called for each child window of a box; returning TRUE keeps the enumeration going. The first
// static control with a text supplies the message, and button names are joined as in "Yes,No".
BOOL CALLBACK CollectPart(HWND child, LPARAM param) {
  BoxParts& parts = *reinterpret_cast<BoxParts*>(param);
  if (!IsWindowVisible(child)) return TRUE;
  std::string kind = ClassOf(child);
  if (kind == "Static") {
    // The type is a number in the low bits of the style, not a flag, so it is masked out before
    // comparing.
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      parts.icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    } else if (parts.text.empty()) {
      parts.text = TextOf(child);
    }
  } else if (kind == "Button") {
    if (!parts.buttons.empty()) parts.buttons += ",";
    parts.buttons += ButtonName(GetDlgCtrlID(child));
  }
  return TRUE;
}

struct Search {
  DWORD process;
  std::vector<HWND> boxes;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  Search& search = *reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // "#32770" is the system's class for dialogs, message boxes included. The process test is needed
  // because EnumWindows goes through the windows of other programs too.
  if (process == search.process && IsWindowVisible(window) && ClassOf(window) == "#32770") {
    search.boxes.push_back(window);
  }
  return TRUE;
}

}  // namespace

struct BoxWatcher::State {
  explicit State(HWND window) : owner(window) {}
  HWND owner;
  std::atomic<bool> stop{false};  // set by the main thread, read by the watcher
  std::thread thread;
};

BoxWatcher::BoxWatcher(os::WindowHandle owner) : state_(new State(owner)) {
  State* state = state_;
  // Captures the State pointer and not this, and starts only once the State is complete.
  state->thread = std::thread([state] {
    // Handles already reported, so that a box that stays open for several rounds gives one BOX
    // line although its button is pressed each round.
    std::vector<HWND> seen;
    while (!state->stop.load()) {
      Search search{GetCurrentProcessId(), {}};
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
      for (HWND box : search.boxes) {
        bool known = false;
        for (HWND old : seen) known = known || old == box;
        if (!known) {
          seen.push_back(box);
          BoxParts parts;
          EnumChildWindows(box, CollectPart, reinterpret_cast<LPARAM>(&parts));
          HWND boxOwner = GetWindow(box, GW_OWNER);
          PrintLine("BOX caption=\"%s\" text=\"%s\" owner=%s icon=%s buttons=%s modal=%s",
                    Escape(TextOf(box)).c_str(), Escape(parts.text).c_str(),
                    boxOwner != nullptr && boxOwner == state->owner ? "yes" : "no",
                    IconName(parts.icon), parts.buttons.c_str(),
                    state->owner != nullptr && !IsWindowEnabled(state->owner) ? "yes" : "no");
        }
        // Pressed again on later rounds in case the first press came too
        // early. Cancel where there is one: a look must change nothing.
        const int button = GetDlgItem(box, IDCANCEL) != nullptr ? IDCANCEL : IDOK;
        // Posted and not sent, so the watcher does not wait for the box to handle the press. The
        // message has the form a real click sends to the dialog.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
      }
      // Looks often while there is nothing to see, and after a press gives the box 200 ms to close
      // before trying again.
      Sleep(search.boxes.empty() ? 20 : 200);
    }
  });
}

// The order matters: the thread reads the State until it ends, so it is joined before the delete.
// The wait can include the rest of a sleep.
BoxWatcher::~BoxWatcher() {
  state_->stop.store(true);
  state_->thread.join();
  delete state_;
}

}  // namespace platform
