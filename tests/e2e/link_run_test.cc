// The plugin's normal run on the real DLL under Wine: connect, the request
// at the module, the link state and the masks, the keepalive, Disconnect.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

TEST(LinkRun, TypicalRunFromConnectToDisconnect) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  // The rig's default clock is the real one: ticks of 20 ms, so the keepalive at counter 500 comes
  // after 500 x 20 ms = 10 s.
  PluginRig rig;
  rig.sim.SetInputs(129);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  const std::string port = std::to_string(rig.sim.Port());

  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "129"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, "LOG Plugin DLL for Voxmira PE-0-8 loaded\\n", rig.Log("Setting loaded"),
                  rig.Log("ConnKeepaliveProc Start"),
                  rig.Log("Device: Connect to 127.0.0.1:" + port), rig.Log("Connected to device"),
                  rig.Log("TX: 11B"), rig.Log("RX buf: 01 00 00 00  00 00 00 01\n"),
                  rig.Set("State", "129"), "       inputs 1-8: [X . . . . . . X]");
  // The link state comes with the first tick after the connect, which may
  // come before or after the answer.
  EXPECT_IN_ORDER(rig, 0, rig.Log("TX: 11B"), rig.Set("Conn", "1"));
  // Connect's result is tied only to the settings line, because the link threads log while Connect
  // returns and their lines may fall on either side of it.
  EXPECT_IN_ORDER(rig, 0, rig.Log("Setting loaded"), "RESULT Connect=0");
  EXPECT_EQ(rig.Count(rig.Set("Conn", "1")), 1);
  EXPECT_EQ(rig.sim.LastRequest(), iosim::kRequest);
  EXPECT_EQ(rig.sim.Received(), iosim::kRequest);  // the preamble, 11 bytes, nothing else

  // The inputs change; the keepalive about 10 s later brings the new mask.
  rig.sim.SetInputs(0x5A);
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "90"))) << rig.host->Output();
  // The search below starts at the keepalive's own line; from 0 it would find the "TX: 11B" of the
  // connect. Mask 0x5A is 64 + 16 + 8 + 2 = 90, so inputs 2, 4, 5 and 7 are on.
  int keepalive = rig.IndexOf(rig.Log("Keepalive, counter = 500"));
  ASSERT_GE(keepalive, 0) << rig.host->Output();
  EXPECT_IN_ORDER(rig, keepalive, rig.Log("TX: 11B"), rig.Log("RX buf: 00 01 00 01  01 00 01 00\n"),
                  rig.Set("State", "90"), "       inputs 1-8: [. X . X X . X .]");
  // Received holds the bytes of the whole run, so two requests back to back also show that nothing
  // was sent between them.
  EXPECT_EQ(rig.sim.Received(), iosim::kRequest + iosim::kRequest);
  EXPECT_EQ(rig.sim.Connections(), 1);

  // Taken before Quit, so that the order checks on the stop look at the lines after this point.
  int beforeQuit = static_cast<int>(rig.Bodies().size());
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_IN_ORDER(rig, beforeQuit, rig.Log("Device: Closing connection"),
                  rig.Log("Device: Waiting for worker thread termination"),
                  rig.Log("WorkerProc Exit"), rig.Log("Device: Waiting for ka thread termination"),
                  rig.Log("Device: ka thread terminated"));
  // A second check, because the two threads end independently: this exit line may come before or
  // after "WorkerProc Exit", but must precede the line that reports the thread's end.
  EXPECT_IN_ORDER(rig, beforeQuit, rig.Log("Device: Closing connection"),
                  rig.Log("ConnKeepaliveProc Exit"), rig.Log("Device: ka thread terminated"));
  std::smatch m;
  std::vector<std::string> bodies = rig.Bodies();
  std::string result;
  for (const std::string& b : bodies)
    if (b.rfind("RESULT Disconnect=", 0) == 0) result = b;
  // The whole line must match, so a result with ", from the ... callback" after it fails, as does
  // an empty string when no line was found. The match points into result, which must stay
  // unchanged until m[1] is read.
  ASSERT_TRUE(std::regex_match(result, m, std::regex("RESULT Disconnect=0 in ([0-9]+) ms")))
      << rig.host->Output();
  EXPECT_LT(std::stol(m[1]), 5000) << "Disconnect did not return promptly";
  EXPECT_EQ(bodies.back(), "UNLOADED");
  // After Disconnect the host's variables say that the link is down.
  EXPECT_EQ(rig.Count(rig.Set("Conn", "0")), 1) << rig.host->Output();
  EXPECT_IN_ORDER(rig, beforeQuit, rig.Log("Device: ka thread terminated"), rig.Set("Conn", "0"),
                  rig.Clear("State"), "UNLOADED");
  EXPECT_EQ(rig.Count(rig.Log("WorkerProc Exit")), 1);
  EXPECT_EQ(rig.Count(rig.Log("ConnKeepaliveProc Exit")), 1);

  // Disconnect writes every key back, the module's ones as they were read.
  std::string cfg = rig.ReadCfg();
  for (const char* key : {"[frmMain]", "AppWidth=", "AppHeight=", "AppPositionX=", "AppPositionY=",
                          "Maximized=", "AlwaysOnTop=", "[Device]", "Address=127.0.0.1\r\n",
                          "[Logging]", "LogToFile=", "MaxUiLogLines="}) {
    EXPECT_NE(cfg.find(key), std::string::npos) << key << " missing in\n" << cfg;
  }
  EXPECT_NE(cfg.find("Port=" + port + "\r\n"), std::string::npos) << cfg;
}

// One frame as hex text, the State value expected from it in decimal, and its odd bytes as the log
// prints them.
struct RawFrame {
  const char* bytes;
  const char* mask;
  const char* rx;
};

TEST(LinkRun, MaskComesFromTheOddBytesOnly) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(0);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "0"))) << rig.host->Output();

  // Counting from 0, byte 2k-1 carries input k, and any value but zero means on. In the last row
  // byte 1 is 80, which gives input 1 and mask 1, while 7E stands at byte 6, an even place, and is
  // ignored.
  const RawFrame frames[] = {
      {"00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "129", "01 00 00 00  00 00 00 01"},
      {"00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01", "255", "01 01 01 01  01 01 01 01"},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "0", "00 00 00 00  00 00 00 00"},
      {"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", "255", "FF FF FF FF  FF FF FF FF"},
      {"FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00", "0", "00 00 00 00  00 00 00 00"},
      {"00 80 00 00 00 00 7E 00 00 00 00 00 00 00 00 00", "1", "80 00 00 00  00 00 00 00"},
  };
  for (const RawFrame& f : frames) {
    SCOPED_TRACE(f.bytes);
    // Masks repeat between rows (255 and 0 come twice), so the new value is found by its position,
    // not by its text.
    size_t n = rig.Values("State").size();
    const std::string rx = rig.Log(std::string("RX buf: ") + f.rx + "\n");
    // The line may be there already: the answer to the preamble, with no input on, logs the same
    // zeros as the third row. Hence the count before and after.
    int rxLines = rig.Count(rx);
    rig.sim.SendRaw(Bytes(f.bytes));
    ASSERT_TRUE(rig.WaitForValues("State", n + 1)) << rig.host->Output();
    EXPECT_EQ(rig.Values("State")[n], f.mask);
    EXPECT_EQ(rig.Count(rx), rxLines + 1);
  }
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

TEST(LinkRun, FrameSplitByteByByteAndTwoFramesInOneSegment) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(0x81);
  rig.sim.SetByteDelayMs(25);  // the answer to the preamble: 16 sends, one byte each
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "129"))) << rig.host->Output();
  // Sixteen pieces must end in a single line: the frame is logged when it is complete, not at each
  // read.
  EXPECT_EQ(rig.Count(rig.Log("RX buf: 01 00 00 00  00 00 00 01\n")), 1);

  rig.sim.SetByteDelayMs(0);
  rig.sim.SetInputs(0x42);
  rig.sim.Flood(2);  // two whole frames in one send
  // Waits for the second "State=66"; the first alone would not show that the frame behind it in
  // the same segment was read too.
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "66"), 2)) << rig.host->Output();
  EXPECT_EQ(rig.Count(rig.Log("RX buf: 00 01 00 00  00 00 01 00\n")), 2);

  // A frame in two parts, 5 bytes and 11, is still one frame.
  std::string frame = iosim::FrameFor(0x03);
  // The cut after 5 bytes parts input 3's pair, byte 4 from byte 5. Were the rest taken as a new
  // frame, odd and even bytes would change places and the mask would be wrong.
  rig.sim.SendRaw(frame.substr(0, 5));
  rig.sim.SendRaw(frame.substr(5));
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "3"))) << rig.host->Output();
  // The full list shows that 66 is published once per frame even when unchanged, and that no part
  // of a frame gave a value of its own.
  EXPECT_EQ(rig.Values("State"), (std::vector<std::string>{"129", "66", "66", "3"}));
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

}  // namespace
