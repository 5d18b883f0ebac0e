#include <cstdio>

#include "os/dialog.h"

namespace os {

// Native builds have no desktop: the dialog is answered with Cancel, as a
// user who closes it at once would.
int DialogRun(int templateId, WindowHandle, DialogHandler*, unsigned) {
  fprintf(stderr, "[dialog %d] no desktop: cancelled\n", templateId);
  return kDialogCancel;
}

bool OpenWithUsersProgram(const std::string&, std::string* error) {
  *error = "there is no desktop to open it on";
  return false;
}

}  // namespace os
