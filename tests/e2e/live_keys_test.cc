// Keys other than the address saved while the host runs, on the real DLL
// under Wine: each takes effect on the running link, which stays where it
// is. InputVariables publishes all eight with the next frame or clears them,
// KeepalivePeriod sets the pace from the next request, LogToFile starts and
// stops the log file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"

namespace {

// Saves the [Device] keys of the running module with deviceLines after them,
// and waits until the plugin tells the change; returns the index of that
// line, or -1.
int SaveAndWait(PluginRig& rig, const std::string& deviceLines, const std::string& change) {
  rig.SaveCfg(rig.CfgFor(rig.sim.Port(), deviceLines));
  if (!rig.WaitFor(rig.Log("Settings: " + change))) return -1;
  return rig.IndexOf(rig.Log("Settings: " + change));
}

// One frame of mask on request, published before the call returns true.
bool Frame(PluginRig& rig, uint8_t mask) {
  const size_t before = rig.Values("State").size();
  rig.sim.SetInputs(mask);
  rig.sim.Flood(1);
  return rig.WaitForValues("State", before + 1);
}

TEST(LiveKeys, InputVariablesSavedOnPublishesAllEightWithTheNextFrameAndOffClearsThem) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(0x81);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();

  const int on = SaveAndWait(rig, "InputVariables=1\r\n", "InputVariables changed from 0 to 1");
  ASSERT_GE(on, 0) << rig.host->Output();
  // The second frame's State comes after all of the first frame's inputs.
  ASSERT_TRUE(Frame(rig, 0x85)) << rig.host->Output();
  ASSERT_TRUE(Frame(rig, 0x84)) << rig.host->Output();
  EXPECT_EQ(rig.InputCalls(on),
            (std::vector<std::string>{"State=133", "Input1=1", "Input2=0", "Input3=1", "Input4=0",
                                      "Input5=0", "Input6=0", "Input7=0", "Input8=1", "State=132",
                                      "Input1=0"}))
      << rig.host->Output();

  const int off = SaveAndWait(rig, "InputVariables=0\r\n", "InputVariables changed from 1 to 0");
  ASSERT_GE(off, 0) << rig.host->Output();
  ASSERT_TRUE(rig.WaitFor(rig.Clear("Input8"))) << rig.host->Output();
  ASSERT_TRUE(Frame(rig, 0x06)) << rig.host->Output();
  EXPECT_EQ(rig.InputCalls(off),
            (std::vector<std::string>{"-Input1", "-Input2", "-Input3", "-Input4", "-Input5",
                                      "-Input6", "-Input7", "-Input8", "State=6"}))
      << rig.host->Output();

  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0"})) << "the link moved";
  EXPECT_EQ(rig.sim.Connections(), 1);
}

// From the default 10 s to 100 ms: twenty more requests come in about two
// seconds, where the old period would take more than three minutes. Back to
// 60 s: the requests stop.
TEST(LiveKeys, KeepalivePeriodSavedSetsThePaceFromTheNextRequest) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();

  ASSERT_GE(SaveAndWait(rig, "KeepalivePeriod=100\r\n", "KeepalivePeriod changed from 10000 to 100"),
            0)
      << rig.host->Output();
  const int requests = rig.sim.Requests();
  EXPECT_TRUE(rig.sim.WaitForRequests(requests + 20, std::chrono::seconds(45)))
      << rig.sim.Requests() - requests << " requests after the change";

  ASSERT_GE(SaveAndWait(rig, "KeepalivePeriod=60000\r\n", "KeepalivePeriod changed from 100 to 60000"),
            0)
      << rig.host->Output();
  // One request may have been on its way when the change came.
  const int slow = rig.sim.Requests();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(rig.sim.Requests(), slow + 1);

  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0"})) << "the link moved";
  EXPECT_NE(rig.ReadCfg().find("\r\nKeepalivePeriod=60000\r\n"), std::string::npos)
      << rig.ReadCfg();
}

// The log file starts with the save that turns the key on, and takes no more
// lines once a save turns it off.
TEST(LiveKeys, LogToFileSavedOnStartsTheLogFileAndOffStopsIt) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(0x01);
  ASSERT_TRUE(rig.StartModule());
  const std::string log = rig.folder.File("GpioVoxmira.log");
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  ASSERT_FALSE(std::ifstream(log).good()) << "a log file with the key off";

  ASSERT_GE(SaveAndWait(rig, "[Logging]\r\nLogToFile=1\r\n", "LogToFile changed from 0 to 1"), 0)
      << rig.host->Output();
  ASSERT_TRUE(Frame(rig, 0x05)) << rig.host->Output();
  EXPECT_TRUE(Eventually([&] { return Contains(ReadWholeFile(log), "> RX buf: 01 00 01 00"); }))
      << ReadWholeFile(log);

  ASSERT_GE(SaveAndWait(rig, "[Logging]\r\nLogToFile=0\r\n", "LogToFile changed from 1 to 0"), 0)
      << rig.host->Output();
  ASSERT_TRUE(Frame(rig, 0x06)) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::string written = ReadWholeFile(log);
  EXPECT_FALSE(Contains(written, "Setting loaded")) << "lines from before the key was on";
  EXPECT_FALSE(Contains(written, "> RX buf: 00 01 01 00")) << "lines after the key was off";
  EXPECT_FALSE(Contains(written, "ka thread terminated")) << written;
}

}  // namespace
