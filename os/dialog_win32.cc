#include "os/dialog.h"
// After the seam's header, which brings in the sockets' and the system's
// headers in the order they need.
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <vector>

#include "os/socket_error.h"
#include "os/thread.h"

namespace os {
namespace {

const UINT_PTR kTimerId = 1;

// A lamp's look: lit green, off dark grey, unknown the face colour with a
// grey rim.
const COLORREF kLampOn = RGB(30, 170, 60);
const COLORREF kLampOff = RGB(100, 100, 100);
const COLORREF kAlertText = RGB(190, 0, 0);

class Win32Dialog : public DialogControls {
 public:
  Win32Dialog(DialogHandler* handler, unsigned timerMs) : handler_(handler), timerMs_(timerMs) {}

  std::string Text(int id) override {
    HWND control = GetDlgItem(window_, id);
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(control, &text[0], length + 1)));
    return text;
  }
  void SetText(int id, const std::string& text) override {
    // Only a change: an edit's caret stays, and nothing flickers at each tick.
    if (Text(id) != text) SetDlgItemTextA(window_, id, text.c_str());
  }
  bool Checked(int id) override { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
  void SetChecked(int id, bool checked) override {
    CheckDlgButton(window_, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  void Enable(int id, bool enabled) override {
    HWND control = GetDlgItem(window_, id);
    if (!enabled && GetFocus() == control) SendMessageA(window_, WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(control, enabled);
  }
  void Show(int id, bool shown) override {
    HWND control = GetDlgItem(window_, id);
    if (!shown && GetFocus() == control) SendMessageA(window_, WM_NEXTDLGCTL, 0, FALSE);
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
  }
  void Focus(int id) override {
    SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, id)), TRUE);
  }
  void SetAlert(int id, bool alert) override {
    bool was = false;
    for (size_t i = 0; i < alerts_.size(); ++i) {
      if (alerts_[i] == id) {
        was = true;
        if (!alert) alerts_.erase(alerts_.begin() + static_cast<long>(i));
        break;
      }
    }
    if (alert && !was) alerts_.push_back(id);
    if (alert != was) InvalidateRect(GetDlgItem(window_, id), nullptr, TRUE);
  }
  void SetLamp(int id, int lit, const std::string& text) override {
    Lamp* lamp = FindLamp(id);
    if (lamp == nullptr) {
      // The number it shows is its text in the template.
      lamps_.push_back({id, -2, Text(id)});
      lamp = &lamps_.back();
    }
    if (lamp->lit == lit && Text(id) == text) return;
    lamp->lit = lit;
    SetDlgItemTextA(window_, id, text.c_str());
    InvalidateRect(GetDlgItem(window_, id), nullptr, TRUE);
  }
  void End(int result) override { EndDialog(window_, result); }

  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  struct Lamp {
    int id;
    int lit;
    std::string label;
  };
  Lamp* FindLamp(int id) {
    for (Lamp& lamp : lamps_) {
      if (lamp.id == id) return &lamp;
    }
    return nullptr;
  }
  bool Alert(int id) const {
    for (int alert : alerts_) {
      if (alert == id) return true;
    }
    return false;
  }
  void DrawLamp(const DRAWITEMSTRUCT& item);
  INT_PTR Handle(UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
  DialogHandler* handler_;
  unsigned timerMs_;
  bool ready_ = false;  // OnInit has run: the edits' changes are the user's from now on
  std::vector<Lamp> lamps_;
  std::vector<int> alerts_;
};

void Win32Dialog::DrawLamp(const DRAWITEMSTRUCT& item) {
  const Lamp* lamp = FindLamp(static_cast<int>(item.CtlID));
  HDC dc = item.hDC;
  RECT area = item.rcItem;
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  if (lamp == nullptr) return;
  const int width = area.right - area.left, height = area.bottom - area.top;
  const int size = (width < height ? width : height) - 1;
  RECT disc = {area.left + (width - size) / 2, area.top + (height - size) / 2, 0, 0};
  disc.right = disc.left + size;
  disc.bottom = disc.top + size;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  HBRUSH brush = CreateSolidBrush(lamp->lit > 0 ? kLampOn : lamp->lit == 0 ? kLampOff : face);
  HPEN pen = CreatePen(PS_SOLID, 1, lamp->lit < 0 ? GetSysColor(COLOR_GRAYTEXT) : RGB(50, 50, 50));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Ellipse(dc, disc.left, disc.top, disc.right, disc.bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
  HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window_, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, lamp->lit < 0 ? GetSysColor(COLOR_GRAYTEXT) : RGB(255, 255, 255));
  DrawTextA(dc, lamp->label.c_str(), -1, &disc,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
}

INT_PTR Win32Dialog::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: {
      if (!ready_) return FALSE;
      const int code = HIWORD(w);
      // Enter, Esc and the close box come as clicks of OK and Cancel.
      if (code == BN_CLICKED) {
        handler_->OnCommand(*this, LOWORD(w), DialogHandler::kClicked);
      } else if (code == EN_CHANGE) {
        handler_->OnCommand(*this, LOWORD(w), DialogHandler::kChanged);
      }
      return TRUE;
    }
    case WM_TIMER:
      if (w == kTimerId && ready_) handler_->OnTimer(*this);
      return TRUE;
    case WM_DRAWITEM:
      DrawLamp(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (!Alert(GetDlgCtrlID(reinterpret_cast<HWND>(l)))) return FALSE;
      SetTextColor(reinterpret_cast<HDC>(w), kAlertText);
      SetBkColor(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DESTROY:
      KillTimer(window_, kTimerId);
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK Win32Dialog::Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Nothing may be thrown into the system's dispatch: what the handler could
  // not do stays undone, and the dialog goes on.
  try {
    if (message == WM_INITDIALOG) {
      Win32Dialog* dialog = reinterpret_cast<Win32Dialog*>(l);
      SetWindowLongPtrA(window, DWLP_USER, l);
      dialog->window_ = window;
      dialog->handler_->OnInit(*dialog);
      dialog->ready_ = true;
      SetTimer(window, kTimerId, dialog->timerMs_, nullptr);
      return TRUE;  // the focus goes to the first tab stop
    }
    Win32Dialog* dialog = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
    return dialog != nullptr ? dialog->Handle(message, w, l) : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// Holds a reference on the library for a moment after the dialog: see DialogRun.
void LetGoLater(void*) {
  Sleep(500);
}

// A function of a library loaded by name; null for none.
void* Function(HMODULE library, const char* name) {
  return library != nullptr ? reinterpret_cast<void*>(GetProcAddress(library, name)) : nullptr;
}

}  // namespace

int DialogRun(int templateId, WindowHandle owner, DialogHandler* handler, unsigned timerMs) {
  // The dialog's own reference on the library: a host that unloads it while
  // the dialog is up (from another thread, or from a message of its own that
  // the dialog's loop dispatches) must not unmap the code the loop is in.
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&Win32Dialog::Proc), &self)) {
    return kDialogCancel;
  }
  Win32Dialog dialog(handler, timerMs);
  const INT_PTR result = DialogBoxParamA(self, MAKEINTRESOURCEA(templateId), owner,
                                         Win32Dialog::Proc, reinterpret_cast<LPARAM>(&dialog));
  // Dropped here, the last reference would unmap the library under this very
  // return. A thread of its own holds another until this call is long back
  // in the host; without one, the library stays loaded.
  ThreadHandle thread;
  if (ThreadStart(LetGoLater, nullptr, &thread)) {
    ThreadClose(thread);
    FreeLibrary(self);
  }
  return result == kDialogOk ? kDialogOk : kDialogCancel;
}

bool OpenWithUsersProgram(const std::string& path, std::string* error) {
  // The shell and COM are loaded for this only: most hosts never need them,
  // and the library's own imports stay few. Both are known DLLs, taken from
  // the system folder whatever the current folder holds; they stay loaded,
  // since what the shell started may still use them.
  using Execute = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);
  using ComStart = HRESULT(WINAPI*)(LPVOID, DWORD);
  using ComEnd = void(WINAPI*)();
  HMODULE shell = LoadLibraryA("shell32.dll");
  HMODULE com = LoadLibraryA("ole32.dll");
  Execute execute = reinterpret_cast<Execute>(Function(shell, "ShellExecuteExA"));
  ComStart comStart = reinterpret_cast<ComStart>(Function(com, "CoInitializeEx"));
  ComEnd comEnd = reinterpret_cast<ComEnd>(Function(com, "CoUninitialize"));
  bool opened = false;
  DWORD failure = ERROR_PROC_NOT_FOUND;
  if (execute != nullptr) {
    // The shell may hand the open to extensions that need COM on this
    // thread; a thread whose owner chose another apartment keeps it.
    const HRESULT started =
        comStart && comEnd ? comStart(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                           : E_FAIL;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = "open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    opened = execute(&info) != FALSE;
    failure = opened ? 0 : GetLastError();
    if (SUCCEEDED(started)) comEnd();
  }
  if (opened) return true;
  const std::string reason = SystemErrorText(static_cast<int>(failure));
  *error = reason.empty() ? "error " + std::to_string(failure) : reason;
  return false;
}

}  // namespace os
