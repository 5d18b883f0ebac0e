// The settings window in the simulation: the user opens it, watches its
// live part for a while (its timer runs, reading the link's state while the
// link threads run) and closes it with Esc, which writes nothing.
#include "os/dialog.h"

#include <map>

#include "os/sim/kernel.h"

namespace os {

namespace {

// Controls that keep what is set, as a dialog's do.
class SimControls : public DialogControls {
 public:
  std::string Text(int id) override { return texts_[id]; }
  void SetText(int id, const std::string& text) override { texts_[id] = text; }
  bool Checked(int id) override { return checked_[id]; }
  void SetChecked(int id, bool checked) override { checked_[id] = checked; }
  void Enable(int, bool) override {}
  void Show(int, bool) override {}
  void Focus(int) override {}
  void SetAlert(int, bool) override {}
  void SetLamp(int, int, const std::string&) override {}
  void End(int result) override {
    ended_ = true;
    result_ = result;
  }
  bool ended_ = false;
  int result_ = kDialogCancel;

 private:
  std::map<int, std::string> texts_;
  std::map<int, bool> checked_;
};

}  // namespace

int DialogRun(int, WindowHandle, DialogHandler* handler, unsigned timerMs) {
  using sim::K;
  K().Yield("DialogBox");
  SimControls controls;
  handler->OnInit(controls);
  const int64_t closeAt = K().Now() + K().Rng().Between(200000, 3000000);
  const int64_t step = int64_t{timerMs == 0 ? 100 : timerMs} * 1000;
  while (!controls.ended_ && K().Now() < closeAt) {
    K().Block(nullptr, 0, K().Now() + step, "the settings window's timer");
    handler->OnTimer(controls);
  }
  if (!controls.ended_) handler->OnCommand(controls, kDialogCancel, DialogHandler::kClicked);
  return controls.ended_ ? controls.result_ : kDialogCancel;
}

bool OpenWithUsersProgram(const std::string&, std::string* error) {
  *error = "no desktop in the simulation";
  return false;
}

}  // namespace os
