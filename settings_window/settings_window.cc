/*
 * Runs the settings dialog: it fills the controls from the file, reacts to typing and buttons, and
 * refreshes the live part on a timer. OnInit keeps the fields as first shown in opened_, and Save
 * writes only what differs from them. ShowLive is where snapshot, last test and typed fields meet,
 * so handlers that change one of these call it afterwards. A test runs on its own thread, and its
 * outcome is collected in OnTimer. The status line has one writer, Status, which also tracks
 * whether a refusal stands there.
 */
#include "settings_window/settings_window.h"

#include <utility>

#include "os/ui.h"
#include "settings/ini_file.h"
#include "settings_window/printed.h"
#include "settings_window/settings_window_ids.h"

namespace {

// Both tables follow the order of FormField and kTypedFields: ShowProblems walks them by index and
// Save picks the control to focus by the enum's value.
const int kReasonOf[] = {IDC_ADDRESS_REASON, IDC_PORT_REASON, IDC_PERIOD_REASON};
const int kFieldOf[] = {IDC_ADDRESS, IDC_PORT, IDC_PERIOD};

}  // namespace

SettingsWindow::SettingsWindow(SharedSettings& settings, Files files, SnapshotFn snapshot,
                               LookupFn lookup)
    : settings_(settings), files_(std::move(files)), snapshot_(snapshot), lookup_(lookup) {}

void SettingsWindow::OnInit(os::DialogControls& c) {
  // The file as it is now, read as Connect reads it; without the wait for a
  // file another program holds, so that the window opens at once.
  const IniFile ini(files_.path);
  Settings read;
  int width = 0, height = 0;
  os::PrimaryScreenSize(&width, &height);
  read.ReadFrom(ini, width, height);
  // Must be set before the user can press OK, since Save compares against it.
  opened_ = FieldsOf(read);
  c.SetText(IDC_ADDRESS, opened_.address);
  c.SetText(IDC_PORT, opened_.port);
  c.SetText(IDC_PERIOD, opened_.keepalivePeriod);
  c.SetChecked(IDC_INPUT_VARIABLES, opened_.inputVariables);
  c.SetChecked(IDC_LOG_TO_FILE, opened_.logToFile);
  c.Show(IDC_OPEN_LOG, opened_.logToFile);
  c.SetText(IDC_FILE, Printed("File: %s%s", files_.shownPath.c_str(),
                              ini.Exists() ? "" : " (not there yet: OK makes it)"));
  if (!ini.Readable()) {
    Status(c,
           Printed("The file could not be read (%s): the fields show the defaults",
                   ini.ReadFailure().c_str()),
           true);
  }
  // The notice about an unreadable file survives this call, because Status has left refusalShown_
  // false.
  ShowProblems(c);
  ShowLive(c);
}

void SettingsWindow::OnCommand(os::DialogControls& c, int id, Notification what) {
  switch (id) {
    case IDC_ADDRESS:
    case IDC_PORT:
    case IDC_PERIOD:
      if (what == kChanged) {
        // Typing may change both the reason beside the field and whether Test is allowed, so both
        // are worked out again.
        ShowProblems(c);
        ShowLive(c);
      }
      return;
    case IDC_LOG_TO_FILE:
      // Follows the box as it is ticked now, before anything is saved.
      c.Show(IDC_OPEN_LOG, c.Checked(IDC_LOG_TO_FILE));
      return;
    case IDC_OPEN_LOG: {
      std::string error;
      if (os::OpenWithUsersProgram(files_.logPath, &error)) {
        Status(c, "", false);
      } else {
        Status(c, Printed("The log file could not be opened: %s", error.c_str()), true);
      }
      return;
    }
    case IDC_TEST:
      StartTest(c);
      return;
    case os::kDialogOk:
      Save(c);
      return;
    case os::kDialogCancel:
      // Nothing is written; a test still running is left to end on its own.
      test_.Abandon();
      c.End(os::kDialogCancel);
      return;
    default:
      return;
  }
}

void SettingsWindow::OnTimer(os::DialogControls& c) {
  TestOutcome outcome;
  // Taken before ShowLive, so that the result appears and the button comes back in the same tick.
  if (test_.TakeOutcome(&outcome)) {
    int32_t port = 0;
    ParseWholeNumber(c.Text(IDC_PORT), 1, 65534, &port);
    testText_ = OutcomeText(outcome, TrimBlanks(c.Text(IDC_ADDRESS)), port);
    testFailed_ = outcome.kind != TestOutcome::kAnswered;
    // Stays -1 for a test that failed, which leaves the lamps unknown while no link runs.
    testMask_ = outcome.mask;
  }
  ShowLive(c);
}

FormFields SettingsWindow::Fields(os::DialogControls& c) {
  FormFields fields;
  fields.address = c.Text(IDC_ADDRESS);
  fields.port = c.Text(IDC_PORT);
  fields.keepalivePeriod = c.Text(IDC_PERIOD);
  fields.inputVariables = c.Checked(IDC_INPUT_VARIABLES);
  fields.logToFile = c.Checked(IDC_LOG_TO_FILE);
  return fields;
}

bool SettingsWindow::ShowProblems(os::DialogControls& c) {
  bool fine = true;
  for (size_t i = 0; i < 3; ++i) {
    const std::string reason = FieldProblem(kTypedFields[i], c.Text(kFieldOf[i]));
    // An empty reason is written too, which clears the one shown before.
    c.SetText(kReasonOf[i], reason);
    c.SetAlert(kReasonOf[i], !reason.empty());
    fine = fine && reason.empty();
  }
  // A refusal told at OK goes once the values are taken.
  if (fine && refusalShown_) Status(c, "", false);
  return fine;
}

void SettingsWindow::ShowLive(os::DialogControls& c) {
  snapshot_(&link_);
  const LinkSnapshot& link = link_;
  const LiveView view = ViewOf(link, testMask_);
  c.SetText(IDC_LINK, view.link);
  // The lamps' control numbers must follow one another from IDC_LAMP1.
  for (int k = 0; k < kInputCount; ++k) c.SetLamp(IDC_LAMP1 + k, view.lamps[k], view.lampTexts[k]);
  std::string why;
  const bool allowed = TestAllowed(link, Fields(c), &why);
  // Enabled again at each refresh, so the button follows the link and the fields without a handler
  // of its own.
  c.Enable(IDC_TEST, allowed && !test_.Running());
  // Leaves the "Testing" line in place until the outcome has been taken.
  if (test_.Running()) return;
  // A reason why Test is barred goes before the last result, and is shown without the alert. The
  // result returns once the reason is gone.
  c.SetText(IDC_TEST_RESULT, why.empty() ? testText_ : why);
  c.SetAlert(IDC_TEST_RESULT, why.empty() && testFailed_);
}

void SettingsWindow::StartTest(os::DialogControls& c) {
  const FormFields fields = Fields(c);
  std::string why;
  int32_t port = 0;
  // The conditions are checked again here, against the link as ShowLive last saw it, in case the
  // command comes when the button should be off.
  if (test_.Running() || !TestAllowed(link_, fields, &why) ||
      !ParseWholeNumber(fields.port, 1, 65534, &port)) {
    return;
  }
  const std::string address = TrimBlanks(fields.address);
  // The inputs of an earlier test are forgotten, so the lamps do not show them during this one.
  testMask_ = -1;
  if (!test_.Start(address, port, lookup_)) {
    testText_ = "The test could not start: no thread";
    testFailed_ = true;
    ShowLive(c);
    return;
  }
  c.SetText(IDC_TEST_RESULT, Printed("Testing %s:%d...", address.c_str(), port));
  c.SetAlert(IDC_TEST_RESULT, false);
  // Running is true by now, so this call disables the button and keeps the text just set.
  ShowLive(c);
}

void SettingsWindow::Save(os::DialogControls& c) {
  SettingsEdit edit;
  FormField refused;
  if (!EditOf(opened_, Fields(c), &edit, &refused)) {
    // Puts the reasons beside the fields up to date before the status line points to them.
    ShowProblems(c);
    c.Focus(kFieldOf[static_cast<int>(refused)]);
    Status(c, "Not saved: a value is refused (see the reason beside it)", true);
    // Set after Status, which clears it. The next ShowProblems that finds all fields fine then
    // removes the message.
    refusalShown_ = true;
    return;
  }
  const SettingsResult saved = settings_.SaveEdit(files_.path, edit);
  // The window stays open on failure. As refusalShown_ is false here, later typing does not wipe
  // this message.
  if (!saved.done) {
    // What the user typed stays, for another try or Cancel.
    Status(c, Printed("Not saved: %s", saved.failure.c_str()), true);
    return;
  }
  test_.Abandon();
  c.End(os::kDialogOk);
}

void SettingsWindow::Status(os::DialogControls& c, const std::string& text, bool alert) {
  // Any new text replaces a refusal, so the flag falls here and only Save raises it again.
  refusalShown_ = false;
  c.SetText(IDC_STATUS, text);
  c.SetAlert(IDC_STATUS, alert);
}
