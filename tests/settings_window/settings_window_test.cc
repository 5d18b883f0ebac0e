// The window's behaviour on fake controls: what it shows of the file, the
// reasons beside refused values, OK through the same write as Disconnect,
// Cancel, the live part and Test.
#include "settings_window/settings_window.h"

#include <gtest/gtest.h>

#include <map>

#include "settings_window/settings_window_ids.h"
#include "tests/settings/settings_files.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"
#include "tools/iosim/iosim.h"

namespace {

// The controls as plain values, and what the window asked of them.
class FakeControls : public os::DialogControls {
 public:
  // A control starts enabled, shown and without alert. The lamp's -2 is none of the states the
  // window sets (-1 unknown, 0 off, 1 on), so a lamp that was never set can be told apart.
  struct Control {
    std::string text;
    bool checked = false, enabled = true, shown = true, alert = false;
    int lit = -2;
  };
  // Looking up an id creates its control with the defaults, so a control the window never touched
  // reads as empty text instead of failing.
  std::string Text(int id) override { return controls[id].text; }
  void SetText(int id, const std::string& text) override { controls[id].text = text; }
  bool Checked(int id) override { return controls[id].checked; }
  void SetChecked(int id, bool checked) override { controls[id].checked = checked; }
  void Enable(int id, bool enabled) override { controls[id].enabled = enabled; }
  void Show(int id, bool shown) override { controls[id].shown = shown; }
  void Focus(int id) override { focus = id; }
  void SetAlert(int id, bool alert) override { controls[id].alert = alert; }
  void SetLamp(int id, int lit, const std::string& text) override {
    controls[id].lit = lit;
    controls[id].text = text;
  }
  // Only records the result. Since ended starts at 0, a test reads 0 as "the window is still up".
  void End(int result) override { ended = result; }

  std::map<int, Control> controls;
  int focus = 0;
  int ended = 0;
};

LinkSnapshot current;  // what the fake plugin's link is; the test's thread
// Fills in the link as the plugin would, from a global that a test changes between ticks.
void Snapshot(LinkSnapshot* link) {
  // The count belongs to the caller's own snapshot and the copy would overwrite it, so it is saved
  // first and put back one higher: 3 becomes 4.
  const unsigned calls = link->calls + 1;
  *link = current;
  link->calls = calls;
}

class Window : public ::testing::Test {
 protected:
  // Writes the file, resets the link to its defaults and lets a new window fill the controls. An
  // empty cfg leaves the disk as it is. The controls are not reset, so a test that opens a second
  // window must replace them itself.
  void Open(const std::string& cfg) {
    if (!cfg.empty()) WriteBytes(path, cfg);
    current = LinkSnapshot();
    // The first path is the one read and written, the second is only shown to the user, and the
    // third is the log's.
    window.reset(
        new SettingsWindow(shared, {path, "C:\\shown\\plugin.cfg", path + ".log"}, Snapshot));
    window->OnInit(c);
  }
  // Types text into the edit id, as its change notification tells.
  void Type(int id, const std::string& text) {
    // The text must be in the control before the notification, because the window reads it from
    // there.
    c.controls[id].text = text;
    window->OnCommand(c, id, os::DialogHandler::kChanged);
  }
  // Sends only the notification. For a check box the test must set the new state first, as a real
  // box has changed by the time it tells of the click.
  void Click(int id) { window->OnCommand(c, id, os::DialogHandler::kClicked); }

  // The order matters: path is built from folder, and window comes last so that it is destroyed
  // before the settings and controls it works on.
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  SharedSettings shared;
  FakeControls c;
  std::unique_ptr<SettingsWindow> window;
};

// KeepalivePeriod and InputVariables are left out on purpose of the tests below, which check that
// a save adds such a key only when its value was changed.
const char kCfg[] =
    "; installed by the electrician\r\n"
    "[Device]\r\n"
    "Address=10.0.0.5\r\n"
    "Port=9761\r\n"
    "[Logging]\r\n"
    "LogToFile=1\r\n";

TEST_F(Window, ShowsTheFileAsThePluginReadsIt) {
  Open(
      "[Device]\r\nAddress=door.example\r\nPort=65535\r\nKeepalivePeriod=250\r\n"
      "InputVariables=1\r\n");
  EXPECT_EQ(c.controls[IDC_ADDRESS].text, "door.example");
  EXPECT_EQ(c.controls[IDC_PORT].text, "9761") << "65535 is read as 9761, as Connect reads it";
  EXPECT_EQ(c.controls[IDC_PERIOD].text, "250");
  EXPECT_TRUE(c.controls[IDC_INPUT_VARIABLES].checked);
  EXPECT_FALSE(c.controls[IDC_LOG_TO_FILE].checked);
  EXPECT_FALSE(c.controls[IDC_OPEN_LOG].shown);
  EXPECT_EQ(c.controls[IDC_FILE].text, "File: C:\\shown\\plugin.cfg");
  // The open-log button comes with the key.
  c.controls[IDC_LOG_TO_FILE].checked = true;
  Click(IDC_LOG_TO_FILE);
  EXPECT_TRUE(c.controls[IDC_OPEN_LOG].shown);
}

TEST_F(Window, ARefusedValueIsNeverSavedAndWhatWasTypedStays) {
  Open(kCfg);
  // The reason appears while typing, before OK is clicked.
  Type(IDC_PORT, "65535");
  EXPECT_EQ(c.controls[IDC_PORT_REASON].text, "Out of range: 1 to 65534");
  EXPECT_TRUE(c.controls[IDC_PORT_REASON].alert);
  Click(os::kDialogOk);
  EXPECT_EQ(c.ended, 0) << "the window stays up";
  // The focus goes to the refused field, so the user lands where the correction is needed.
  EXPECT_EQ(c.focus, IDC_PORT);
  EXPECT_EQ(c.controls[IDC_PORT].text, "65535");
  EXPECT_TRUE(c.controls[IDC_STATUS].alert);
  // The whole file is compared byte for byte, so even a partial save would show.
  EXPECT_EQ(ReadBytes(path), kCfg);
  // One good value clears both the reason beside the field and the message OK left in the status
  // line.
  Type(IDC_PORT, "9762");
  EXPECT_EQ(c.controls[IDC_PORT_REASON].text, "");
  EXPECT_FALSE(c.controls[IDC_PORT_REASON].alert);
  EXPECT_EQ(c.controls[IDC_STATUS].text, "") << "the refusal is over";
}

TEST_F(Window, OkWritesTheChangedValuesAsDisconnectWritesTheFile) {
  Open(kCfg);
  // Loads the values in use first; otherwise the later check that the save left them alone would
  // compare defaults.
  ASSERT_TRUE(shared.Read(path).done);
  const Settings inUse = shared.Get();
  Type(IDC_ADDRESS, "door.example");
  Type(IDC_PERIOD, "100");
  Click(os::kDialogOk);
  EXPECT_EQ(c.ended, os::kDialogOk);
  const std::string saved = ReadBytes(path);
  // A search backwards from position 0 can match only at the start, so this asks whether the file
  // begins with these lines: the comment and the order of the keys survive, and only the address
  // differs.
  EXPECT_EQ(saved.rfind("; installed by the electrician\r\n[Device]\r\nAddress=door.example\r\n"
                        "Port=9761\r\n",
                        0),
            0u)
      << saved;
  EXPECT_NE(saved.find("KeepalivePeriod=100\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("InputVariables"), std::string::npos) << "unchanged keys are not added";
  EXPECT_NE(saved.find("LogToFile=1\r\n"), std::string::npos) << saved;
  // The values in use wait for the follower, which takes the save for an
  // edit like any other.
  EXPECT_EQ(shared.Get()._device.address, inUse._device.address);
  Settings before, after;
  SettingsResult reread;
  ASSERT_EQ(shared.ReloadIfEdited(path, &before, &after, &reread), SharedSettings::Reload::kRead);
  EXPECT_EQ(after._device.address, "door.example");
  EXPECT_EQ(after._device.keepalivePeriodMs, 100);
}

TEST_F(Window, CancelWritesNothingAndAFileThatCannotBeReadIsNotWrittenOver) {
  Open(kCfg);
  Type(IDC_ADDRESS, "door.example");
  Click(os::kDialogCancel);
  EXPECT_EQ(c.ended, os::kDialogCancel);
  EXPECT_EQ(ReadBytes(path), kCfg);

  // A folder where the file should be: nothing to read, nothing to save.
  c = FakeControls();
  // The file has to go first, since a folder cannot be created under a name that a file still
  // holds.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The empty text keeps Open from writing, so the window meets the folder.
  Open("");
  EXPECT_TRUE(c.controls[IDC_STATUS].alert) << c.controls[IDC_STATUS].text;
  Click(os::kDialogOk);
  // This can be 0 only because the controls were replaced above; the first window's Cancel had
  // left its result there.
  EXPECT_EQ(c.ended, 0);
  EXPECT_EQ(c.controls[IDC_STATUS].text.rfind("Not saved: ", 0), 0u) << c.controls[IDC_STATUS].text;
}

TEST_F(Window, TheLivePartFollowsTheLinkAtEachTick) {
  Open(kCfg);
  EXPECT_EQ(c.controls[IDC_LINK].text, "Not connected: the host has not connected the plugin");
  // No link runs and no test has answered, so the lamp is unknown rather than off.
  EXPECT_EQ(c.controls[IDC_LAMP1].lit, -1);
  current.running = true;
  current.conn = 1;
  // 0x05 is bits 0 and 2: inputs 1 and 3 are on and input 2 is off.
  current.mask = 0x05;
  current.address = "10.0.0.5";
  current.port = 9761;
  // The window takes a new snapshot at the tick, so the changes made to current show only after
  // this call.
  window->OnTimer(c);
  EXPECT_EQ(c.controls[IDC_LINK].text, "Link up: module at 10.0.0.5:9761");
  EXPECT_EQ(c.controls[IDC_LAMP1].lit, 1);
  EXPECT_EQ(c.controls[IDC_LAMP1 + 1].lit, 0);
  EXPECT_EQ(c.controls[IDC_LAMP1 + 2].text, "Input 3: on");
  EXPECT_FALSE(c.controls[IDC_TEST].enabled) << "the link uses the module in the fields";
  // Changing the port is enough to free the button; no tick is needed in between.
  Type(IDC_PORT, "9762");
  EXPECT_TRUE(c.controls[IDC_TEST].enabled);
}

TEST_F(Window, TestShowsTheInputsTheModuleAnswersWith) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  iosim::Simulator sim;
  ASSERT_TRUE(sim.Start(0));
  // 0x42 is 66 in decimal, bits 1 and 6, so inputs 2 and 7.
  sim.SetInputs(0x42);
  Open(kCfg);
  // The test goes to what is typed in the fields, not to the saved address, so OK need not be
  // clicked first.
  Type(IDC_ADDRESS, "127.0.0.1");
  Type(IDC_PORT, std::to_string(sim.Port()));
  Click(IDC_TEST);
  EXPECT_FALSE(c.controls[IDC_TEST].enabled) << "one test at a time";
  EXPECT_EQ(c.controls[IDC_TEST_RESULT].text,
            "Testing 127.0.0.1:" + std::to_string(sim.Port()) + "...");
  // No real timer runs here, so the wait itself drives the ticks. A tick collects the outcome once
  // the test is done, and the button being enabled again is the sign of it.
  ASSERT_TRUE(Eventually([&] {
    window->OnTimer(c);
    return c.controls[IDC_TEST].enabled;
  }));
  EXPECT_EQ(c.controls[IDC_TEST_RESULT].text,
            "The module at 127.0.0.1:" + std::to_string(sim.Port()) +
                " answered: inputs 2, 7 on (mask 66)");
  EXPECT_FALSE(c.controls[IDC_TEST_RESULT].alert);
  EXPECT_EQ(c.controls[IDC_LAMP1 + 1].lit, 1) << "no link runs: the lamps show the answer";
  EXPECT_EQ(c.controls[IDC_LAMP1].lit, 0);
  sim.Stop();
}

}  // namespace
