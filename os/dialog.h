// Modal dialogs from this library's resources, driven by portable code: the
// backend turns the window's messages into a handler's calls and offers the
// controls by their ids.
#pragma once

#include <string>

#include "os/types.h"

namespace os {

// A dialog's results, as Windows numbers them (IDOK, IDCANCEL).
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// The controls of the dialog that is up, by id. The dialog's thread only.
class DialogControls {
 public:
  virtual ~DialogControls() = default;
  virtual std::string Text(int id) = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual bool Checked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual void Show(int id, bool shown) = 0;
  virtual void Focus(int id) = 0;
  // A text that says something is wrong: drawn in the alert colour.
  virtual void SetAlert(int id, bool alert) = 0;
  // An indicator lamp (an owner-drawn static that shows its own number):
  // lit is 1 on, 0 off, -1 unknown; text is what a screen reader says.
  virtual void SetLamp(int id, int lit, const std::string& text) = 0;
  // Closes the dialog; DialogRun returns result.
  virtual void End(int result) = 0;
};

// What the dialog's owner does on its events, on the dialog's thread.
class DialogHandler {
 public:
  enum Notification { kClicked, kChanged };
  virtual ~DialogHandler() = default;
  virtual void OnInit(DialogControls& controls) = 0;
  // A button pressed (kClicked) or an edit's text changed (kChanged). OK
  // and Cancel come here too (Enter, Esc and the close box among them): the
  // handler decides whether to End.
  virtual void OnCommand(DialogControls& controls, int id, Notification what) = 0;
  // Every timerMs while the dialog is up.
  virtual void OnTimer(DialogControls& controls) = 0;
};

// Shows the dialog templateId of this library modally, owned by owner (null
// for none), until the handler ends it; returns the result it ended with,
// or kDialogCancel when it could not be shown. The library stays loaded
// while it is up, even when the host unloads it meanwhile.
int DialogRun(int templateId, WindowHandle owner, DialogHandler* handler, unsigned timerMs);

// Opens the file with the program the user has for its type; false with
// the system's reason in *error.
bool OpenWithUsersProgram(const std::string& path, std::string* error);

}  // namespace os
