// The settings window on the real DLL under Wine with a virtual display,
// driven by window messages as a user would: typed values, a refused one,
// Test against a second simulated module, OK that writes the .cfg and moves
// the link, the lamps that follow the inputs, Esc that writes nothing, and
// a Disconnect and an unload while the window is up. Saves a screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings_window/settings_window_ids.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/e2e/window_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/host_process.h"
#include "tests/support/netns_guard.h"

namespace {

std::string Id(int id) {
  return std::to_string(id);
}

// The eight lamps as the driver's LAMPS lines show them (input 1 first).
std::string Lamps(const WindowControls& controls) {
  std::string lamps;
  for (int k = 0; k < 8; ++k) {
    auto c = controls.find(IDC_LAMP1 + k);
    const std::string text = c == controls.end() ? "" : c->second.text;
    lamps += Contains(text, ": on") ? '1' : Contains(text, ": off") ? '0' : '?';
  }
  return lamps;
}

const WindowControl& At(const WindowControls& controls, int id) {
  static const WindowControl none;
  auto c = controls.find(id);
  return c == controls.end() ? none : c->second;
}

// The line of the host's that starts with head, after from; "" for none.
std::string LineStarting(PluginRig& rig, const std::string& head, size_t from = 0) {
  const std::vector<std::string> lines = rig.host->Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    if (LineBody(lines[i]).rfind(head, 0) == 0) return lines[i];
  }
  return "";
}

void NeedsDisplay() {
  if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run-tests.sh runs Xvfb)";
}

TEST(SettingsWindow, TypedValuesTestAgainstAnotherModuleAndOkMovesTheLink) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  NeedsDisplay();
  if (IsSkipped()) return;
  // Wine draws the caption itself, so that the screenshot shows it: Xvfb
  // has no window manager.
  HostProcess reg(
      {"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"},
      /*underWine=*/true);
  EXPECT_EQ(reg.WaitExit(), 0) << reg.Output();
  PluginRig rig;
  rig.sim.SetInputs(0x81);
  rig.sim.SetPush(true);
  ASSERT_TRUE(rig.StartModule("; the module by the door\r\n"));
  iosim::Simulator other;
  ASSERT_TRUE(other.Start(0));
  other.SetInputs(0x24);
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  const std::string before = rig.ReadCfg();

  rig.host->SendLine("settings");
  ASSERT_TRUE(rig.host->WaitForLine("WINDOW ")) << rig.host->Output();
  const std::string window = LineStarting(rig, "WINDOW ");
  EXPECT_TRUE(Contains(window, "caption=\"Device DLL\" owner=yes modal=yes font=\"MS Shell Dlg"))
      << window;

  // The file's values, the link up with its inputs, and no Test against
  // the module the link uses.
  WindowControls c;
  const std::string port = std::to_string(rig.sim.Port());
  ASSERT_TRUE(WaitForWindow(
      rig, [&](const WindowControls& w) { return Lamps(w) == "10000001"; }, &c))
      << rig.host->Output();
  EXPECT_EQ(At(c, IDC_ADDRESS).text, "127.0.0.1");
  EXPECT_EQ(At(c, IDC_PORT).text, port);
  EXPECT_EQ(At(c, IDC_PERIOD).text, "10000");
  EXPECT_FALSE(At(c, IDC_INPUT_VARIABLES).checked);
  EXPECT_EQ(At(c, IDC_LINK).text, "Link up: module at 127.0.0.1:" + port);
  EXPECT_FALSE(At(c, IDC_TEST).enabled);
  EXPECT_TRUE(Contains(At(c, IDC_TEST_RESULT).text, "one client at a time"));
  EXPECT_EQ(At(c, IDC_FILE).text, "File: " + WinePath(rig.cfg));
  EXPECT_FALSE(At(c, IDC_OPEN_LOG).visible);

  // The lamps follow the host's variable.
  rig.host->SendLine("window watch");
  ASSERT_TRUE(rig.host->WaitForLine("LAMPS 10000001")) << rig.host->Output();
  const size_t mark = rig.host->Lines().size();
  rig.sim.SetInputs(0x03);
  ASSERT_TRUE(rig.host->WaitForLine("LAMPS 11000000")) << rig.host->Output();
  const int64_t lag = StampMs(LineStarting(rig, "LAMPS 11000000", mark)) -
                      StampMs(LineStarting(rig, "SET " + rig.varBase + "State=3", mark));
  printf("[ figure ] lamps shown %lld ms after the host's variable\n", static_cast<long long>(lag));
  EXPECT_GE(lag, 0);
  EXPECT_LT(lag, 500) << "a guard against a window that stopped following";

  // Refused as typed, with the reason beside it; OK (Enter) saves nothing.
  rig.host->SendLine("window type " + Id(IDC_PORT) + " 65535");
  rig.host->SendLine("window key enter");
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return Contains(At(w, IDC_STATUS).text, "Not saved"); },
      &c))
      << rig.host->Output();
  EXPECT_EQ(At(c, IDC_PORT_REASON).text, "Out of range: 1 to 65534");
  EXPECT_TRUE(WaitForFocus(rig, IDC_PORT)) << rig.host->Output();
  EXPECT_EQ(rig.ReadCfg(), before);

  // Test against the other module: its inputs, in words and on the lamps.
  const std::string otherPort = std::to_string(other.Port());
  rig.host->SendLine("window type " + Id(IDC_PORT) + " " + otherPort);
  rig.host->SendLine("window type " + Id(IDC_PERIOD) + " 100");
  rig.host->SendLine("window click " + Id(IDC_INPUT_VARIABLES));
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return At(w, IDC_TEST).enabled; }, &c))
      << rig.host->Output();
  EXPECT_EQ(At(c, IDC_PORT_REASON).text, "");
  rig.host->SendLine("window click " + Id(IDC_TEST));
  ASSERT_TRUE(WaitForWindow(
      rig,
      [](const WindowControls& w) { return Contains(At(w, IDC_TEST_RESULT).text, "answered"); },
      &c))
      << rig.host->Output();
  EXPECT_EQ(At(c, IDC_TEST_RESULT).text,
            "The module at 127.0.0.1:" + otherPort + " answered: inputs 3, 6 on (mask 36)");
  EXPECT_EQ(other.Connections(), 1);
  EXPECT_TRUE(At(c, IDC_INPUT_VARIABLES).checked);
  const size_t rect = window.find("rect=");
  ASSERT_NE(rect, std::string::npos) << window;
  EXPECT_TRUE(SaveScreenshot(window.substr(rect + 5), "settings-window.png"))
      << "ImageMagick's import (scripts/setup.sh installs it)";

  // OK writes the three values beside the user's comment, and the link
  // follows the file to the other module.
  rig.host->SendLine("window key enter");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT ShowSettings=1")) << rig.host->Output();
  const std::string saved = rig.ReadCfg();
  EXPECT_TRUE(Contains(saved, "; the module by the door\r\n")) << saved;
  EXPECT_TRUE(Contains(saved, "Port=" + otherPort + "\r\n")) << saved;
  EXPECT_TRUE(Contains(saved, "KeepalivePeriod=100\r\n")) << saved;
  EXPECT_TRUE(Contains(saved, "InputVariables=1\r\n")) << saved;
  ASSERT_TRUE(rig.WaitFor(rig.Log("Settings: Port changed from " + port + " to " + otherPort)))
      << rig.host->Output();
  ASSERT_TRUE(other.WaitForConnections(2, std::chrono::seconds(10))) << rig.host->Output();
  ASSERT_TRUE(rig.WaitFor(rig.Set("Input3", "1"))) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_TRUE(Contains(rig.ReadCfg(), "Port=" + otherPort + "\r\n")) << "kept by Disconnect";
  other.Stop();
}

// Without an owner and without Connect: the window opens, says the plugin
// is not connected, goes by Tab and its mnemonics, tells a refused Test in
// words, answers while a test waits for a silent module, and Esc closes it
// at once and writes nothing.
TEST(SettingsWindow, EscWritesNothingAndTheWindowAnswersWhileATestWaits) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  NeedsDisplay();
  if (IsSkipped()) return;
  PluginRig rig;
  rig.sim.SetSilent(true);
  ASSERT_TRUE(rig.StartModule());
  iosim::Simulator gone;
  ASSERT_TRUE(gone.Start(0));
  const std::string closed = std::to_string(gone.Port());
  gone.Stop();  // nothing listens there any more
  const std::string before = rig.ReadCfg();
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--no-connect"}));
  rig.host->SendLine("settings-no-owner");
  ASSERT_TRUE(rig.host->WaitForLine("WINDOW caption=\"Device DLL\" owner=none"))
      << rig.host->Output();

  ASSERT_TRUE(WaitForFocus(rig, IDC_ADDRESS)) << rig.host->Output();
  rig.host->SendLine("window key tab");
  ASSERT_TRUE(WaitForFocus(rig, IDC_PORT)) << rig.host->Output();
  rig.host->SendLine("window key alt+r");  // "Request every (ms):"
  ASSERT_TRUE(WaitForFocus(rig, IDC_PERIOD)) << rig.host->Output();

  WindowControls c;
  rig.host->SendLine("window type " + Id(IDC_PORT) + " " + closed);
  rig.host->SendLine("window key alt+t");  // the Test button's mnemonic
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return Contains(At(w, IDC_TEST_RESULT).text, "Refused"); },
      &c))
      << rig.host->Output();
  EXPECT_EQ(
      At(c, IDC_TEST_RESULT).text,
      "Refused: nothing at 127.0.0.1 accepts connections on port " + closed + " (error 10061)");
  EXPECT_EQ(At(c, IDC_LINK).text, "Not connected: the host has not connected the plugin");
  EXPECT_EQ(Lamps(c), "????????");

  // The silent module: the test waits for its answer, the window does not.
  rig.host->SendLine("window type " + Id(IDC_PORT) + " " + std::to_string(rig.sim.Port()));
  rig.host->SendLine("window click " + Id(IDC_TEST));
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return Contains(At(w, IDC_TEST_RESULT).text, "Testing"); },
      &c))
      << rig.host->Output();
  ASSERT_TRUE(rig.sim.WaitForConnections(1, std::chrono::seconds(10)));
  rig.host->SendLine("window type " + Id(IDC_PERIOD) + " 50");
  ASSERT_TRUE(WaitForWindow(
      rig,
      [](const WindowControls& w) {
        return At(w, IDC_PERIOD_REASON).text == "Out of range: 100 to 3600000 ms";
      },
      &c))
      << rig.host->Output();
  EXPECT_TRUE(Contains(At(c, IDC_TEST_RESULT).text, "Testing")) << "the test still waits";
  const size_t mark = rig.host->Lines().size();
  rig.host->SendLine("window key esc");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT ShowSettings=2")) << rig.host->Output();
  const int64_t closing = StampMs(LineStarting(rig, "RESULT ShowSettings=2", mark)) -
                          StampMs(rig.host->Lines()[mark - 1]);
  // Wine under Xvfb takes some 2 s to take a managed window down (it waits
  // for a window manager that is not there) unless a test before this one
  // turned that off; a window that waited for the test's reply would take
  // the rest of its 3 s on top.
  EXPECT_LT(closing, 2700) << "a guard: Esc must not wait for the test's 3 s";
  EXPECT_EQ(rig.ReadCfg(), before);
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// A Disconnect while the window is up shows the link down; an unload
// (FreeLibrary) leaves the window working; closing it then returns into the
// host, and the library goes once the window no longer needs it.
TEST(SettingsWindow, DisconnectAndUnloadWhileTheWindowIsUp) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  NeedsDisplay();
  if (IsSkipped()) return;
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--linger", "2"}));
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  rig.host->SendLine("settings");
  ASSERT_TRUE(rig.host->WaitForLine("WINDOW ")) << rig.host->Output();
  WindowControls c;
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return Contains(At(w, IDC_LINK).text, "Link up"); }, &c))
      << rig.host->Output();
  rig.host->SendLine("window disconnect");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT Disconnect=0")) << rig.host->Output();
  ASSERT_TRUE(WaitForWindow(
      rig, [](const WindowControls& w) { return Contains(At(w, IDC_LINK).text, "Not connected"); },
      &c))
      << rig.host->Output();
  EXPECT_EQ(Lamps(c), "????????");
  EXPECT_TRUE(At(c, IDC_TEST).enabled) << "no link runs: Test may take the module";
  rig.host->SendLine("window unload");
  ASSERT_TRUE(rig.host->WaitForLine("UNLOADED while the settings window is up"))
      << rig.host->Output();
  rig.host->SendLine("window type " + Id(IDC_PORT) + " abc");
  ASSERT_TRUE(WaitForWindow(
      rig,
      [](const WindowControls& w) {
        return Contains(At(w, IDC_PORT_REASON).text, "Not a whole number");
      },
      &c))
      << rig.host->Output();
  rig.host->SendLine("window key esc");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT ShowSettings=2")) << rig.host->Output();
  rig.host->SendLine("quit");
  EXPECT_EQ(rig.host->WaitExit(), 0) << rig.host->Output();
  EXPECT_TRUE(rig.host->WaitForLine("PLUGIN gone from memory")) << rig.host->Output();
  EXPECT_TRUE(rig.host->WaitForLine("EXIT 0")) << rig.host->Output();
}

}  // namespace
