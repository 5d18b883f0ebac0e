// The user's files on the real DLL under Wine, as other programs and Windows
// treat them: an editor in the middle of its save at Disconnect, a replace
// that fails halfway, viewers that hold the log file, a .cfg held across
// Connect, a watch begun on a host thread that then ends, a folder without
// change notification, an edit while Connect is still logging, and what
// load after load leaves behind. The console host plays the other programs
// and Windows' answers (tools/plugin-host/file_faults.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The text of the first LOG line whose text starts with head ("" for none).
std::string LogStarting(const PluginRig& rig, const std::string& head) {
  for (const std::string& body : rig.Bodies()) {
    if (body.rfind("LOG ", 0) != 0) continue;
    const std::string text = Unescape(body.substr(4));
    const size_t at = text.find("> ");
    if (at != std::string::npos && text.compare(at + 2, head.size(), head) == 0) {
      return text.substr(at + 2);
    }
  }
  return std::string();
}

// The ways editors save, each under way while Disconnect writes.
struct EditorCase {
  const char* name;
  const char* mode;  // the console host's "edit" mode
};
const EditorCase kEditors[] = {
    // Opens it sharing read and write but not delete, writes over it 300 ms
    // later, closes: the replace is refused meanwhile.
    {"saves in place, holding the file", "inplace"},
    // Empties it at once and writes 300 ms later: Disconnect finds 0 bytes.
    {"truncates first, writes a moment later", "truncate"},
};

TEST(UserFiles, TheSaveAnEditorIsMakingDuringDisconnectIsTheFileFoundAfterIt) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const EditorCase& c : kEditors) {
    SCOPED_TRACE(c.name);
    PluginRig rig;
    ASSERT_TRUE(rig.StartModule());
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
    // Every key there: the plugin has nothing to add.
    const std::string saved =
        "; the user's own line\r\n[frmMain]\r\nAppWidth=400\r\nAppHeight=300\r\n"
        "AppPositionX=30\r\nAppPositionY=30\r\nMaximized=0\r\nAlwaysOnTop=0\r\n" +
        rig.CfgFor(rig.sim.Port()) + "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n; and the last\r\n";
    const std::string source = rig.folder.File("saved.txt");
    WriteFile(source, saved);
    const std::string cfg = WinePath(rig.cfg);
    rig.host->SendLine(std::string("edit ") + c.mode + " 300 " + WinePath(source) + " " + cfg);
    ASSERT_TRUE(rig.WaitFor("EDITING " + cfg)) << rig.host->Output();
    rig.host->SendLine("disconnect");
    ASSERT_TRUE(rig.WaitFor("SAVED " + cfg)) << rig.host->Output();
    ASSERT_TRUE(rig.host->WaitForLine("RESULT Disconnect=0")) << rig.host->Output();
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    EXPECT_EQ(rig.ReadCfg(), saved) << "the save was written over";
    EXPECT_EQ(LogStarting(rig, "Settings not saved"), "") << rig.host->Output();
    EXPECT_NE(LogStarting(rig, "Settings: AppWidth changed from 350 to 400"), "")
        << rig.host->Output();
  }
}

// ReplaceFileW fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT, which leaves no
// file under the name, and the rename that would mend it is refused while a
// scanner holds the new file: for a moment, the values land in the .cfg;
// for longer than Disconnect waits, they stay in the new file, which the
// log names, and are never deleted.
TEST(UserFiles, AReplaceThatFailsHalfwayNeverLosesThePluginsValues) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const char* seconds : {"0.3", "2.5"}) {
    SCOPED_TRACE(seconds);
    const bool lasts = std::string(seconds) == "2.5";
    PluginRig rig;
    ASSERT_TRUE(rig.StartModule());
    ASSERT_TRUE(rig.StartHost({"--stdin-control", "--replace-fault", seconds}));
    ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    const std::string port = "Port=" + std::to_string(rig.sim.Port()) + "\r\n";
    const std::string kept = rig.cfg.substr(0, rig.cfg.size() - 1) + "~";
    const std::string where = LogStarting(rig, "Settings not saved to ");
    if (lasts) {
      EXPECT_NE(ReadWholeFile(kept).find(port), std::string::npos) << "the values are gone";
      EXPECT_NE(where.find("; the values in use are in " + WinePath(kept)), std::string::npos)
          << rig.host->Output();
    } else {
      EXPECT_NE(rig.ReadCfg().find(port), std::string::npos) << rig.ReadCfg();
      EXPECT_EQ(where, "") << rig.host->Output();
    }
  }
}

// A viewer that holds the log file (a tail program sharing read, write and
// delete), or one that holds the full file's predecessor without sharing
// delete: each file stays within its mebibyte; what could not be written
// within it is counted, and told once the viewer lets go.
struct ViewerCase {
  const char* name;
  const char* held;     // ".log" or ".log.1"
  const char* sharing;  // the console host's letters
  bool rotates;         // the rotation works while it is held
};
const ViewerCase kViewers[] = {
    {"a tail program on the log", "", "rwd", true},
    {"a viewer of .log.1 without delete sharing", ".1", "rw", false},
};

TEST(UserFiles, TheLogFileStaysBoundedWhateverAViewerHolds) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const ViewerCase& c : kViewers) {
    SCOPED_TRACE(c.name);
    PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
    ASSERT_TRUE(rig.StartModule("[Logging]\r\nLogToFile=1\r\n"));
    const std::string log = rig.folder.File("GpioVoxmira.log");
    WriteFile(log + ".1", "an earlier run's file\r\n");
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "1"))) << rig.host->Output();
    ASSERT_TRUE(Eventually([&] { return !ReadWholeFile(log).empty(); }));
    const std::string held = WinePath(log + c.held);
    rig.host->SendLine(std::string("hold-sharing ") + c.sharing + " " + held);
    ASSERT_TRUE(rig.WaitFor("HELD " + held)) << rig.host->Output();
    // 20,000 lines of 77 bytes in the file: 1.5 MiB.
    size_t published = 0;
    ASSERT_TRUE(rig.SendChangingFrames(20000, &published)) << published << " frames published";
    EXPECT_TRUE(Eventually([&] { return ReadWholeFile(log).find("RX buf") != std::string::npos; }));
    // The writer lingers before it writes: its rotation is waited for while
    // the viewer still holds the file.
    if (c.rotates) {
      EXPECT_TRUE(Eventually([&] { return ReadWholeFile(log + ".1").size() > 1048576u - 200; }))
          << "not rotated";
    } else {
      EXPECT_TRUE(Eventually([&] {
        return LogStarting(rig, "Log file " + WinePath(log) + " cannot be renamed to ") != "";
      })) << rig.host->Output();
    }
    EXPECT_LE(ReadWholeFile(log).size(), 1048576u);
    EXPECT_LE(ReadWholeFile(log + ".1").size(), 1048576u);
    rig.host->SendLine("release " + held);
    ASSERT_TRUE(rig.WaitFor("RELEASED " + held)) << rig.host->Output();
    if (!c.rotates) {
      // The next lines rotate the full file and tell of the lost ones first.
      rig.sim.SendRaw(iosim::FrameFor(3));
      ASSERT_TRUE(rig.WaitFor(rig.Set("State", "3"))) << rig.host->Output();
      EXPECT_TRUE(Eventually([&] {
        return std::regex_search(ReadWholeFile(log), std::regex("Log file: \\d+ lines lost here"));
      })) << ReadWholeFile(log).substr(0, 400);
    }
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    EXPECT_LE(ReadWholeFile(log).size(), 1048576u);
  }
}

// The host's pieces that move the link to another module by an edit, and
// say whether it moved.
class Moved {
 public:
  explicit Moved(PluginRig& rig) : rig_(rig), other_([](const std::string&) {}) {}
  bool StartOther() { return other_.Start(0); }
  void Save() { rig_.SaveCfg(rig_.CfgFor(other_.Port())); }
  std::string Line() const {
    return rig_.Log("Settings: Port changed from " + std::to_string(rig_.sim.Port()) + " to " +
                    std::to_string(other_.Port()));
  }
  bool Connected() { return other_.WaitForConnections(1, std::chrono::seconds(10)); }
  ~Moved() { other_.Stop(); }

 private:
  PluginRig& rig_;
  iosim::Simulator other_;
};

// Connect from a host thread that ends right after (Windows cancels the I/O
// a thread began when it ends): the watch is the plugin's own thread's, and
// an edit is still applied.
TEST(UserFiles, AConnectFromAHostThreadThatEndsStillFollowsTheFile) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  Moved moved(rig);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(moved.StartOther());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--no-connect"}));
  rig.host->SendLine("connect-thread");
  ASSERT_TRUE(Eventually([&] { return rig.IndexStarting("THREAD ended: ") >= 0; }))
      << rig.host->Output();
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  // Well after the read that a broken watch would still make.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  moved.Save();
  EXPECT_TRUE(rig.WaitFor(moved.Line(), 1, std::chrono::seconds(10))) << rig.host->Output();
  EXPECT_TRUE(moved.Connected());
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// An edit saved while Connect is still in the host's log callback of
// "Setting loaded", before the watch begins, is applied once it has.
TEST(UserFiles, AnEditSavedWhileConnectIsStillLoggingIsApplied) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  Moved moved(rig);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(moved.StartOther());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--pause-at-log", "Setting loaded"}));
  ASSERT_TRUE(rig.WaitFor("PAUSED at Setting loaded")) << rig.host->Output();
  moved.Save();
  rig.host->SendLine("resume");
  EXPECT_TRUE(rig.WaitFor(moved.Line(), 1, std::chrono::seconds(10))) << rig.host->Output();
  EXPECT_TRUE(moved.Connected());
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// A .cfg that another program holds across Connect (longer than the read
// waits): the run starts on the defaults and says so, and the file is read
// as soon as it is free, with no change in the folder to tell of it.
TEST(UserFiles, ACfgHeldAcrossConnectIsReadOnceItIsFree) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--no-connect"}));
  const std::string cfg = WinePath(rig.cfg);
  rig.host->SendLine("hold " + cfg);
  ASSERT_TRUE(rig.WaitFor("HELD " + cfg)) << rig.host->Output();
  rig.host->SendLine("connect");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT Connect=0")) << rig.host->Output();
  EXPECT_NE(LogStarting(rig, "Settings not loaded from " + cfg), "") << rig.host->Output();
  rig.host->SendLine("release " + cfg);
  EXPECT_TRUE(rig.WaitFor(rig.Log("Settings: Port changed from 9761 to " +
                                  std::to_string(rig.sim.Port())),
                          1, std::chrono::seconds(10)))
      << rig.host->Output();
  EXPECT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  // Not told again while it was retried.
  int told = 0;
  for (const std::string& body : rig.Bodies()) told += Contains(body, "Settings not") ? 1 : 0;
  EXPECT_EQ(told, 1) << rig.host->Output();
}

// A folder on a redirector without change notification: told once, and the
// file is looked at every two seconds instead.
TEST(UserFiles, AFolderWithoutChangeNotificationIsToldAndCheckedEveryTwoSeconds) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  Moved moved(rig);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(moved.StartOther());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--no-change-notify"}));
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  const std::string told = "Settings: the folder of " + WinePath(rig.cfg) + " cannot be watched (";
  EXPECT_TRUE(Eventually([&] { return LogStarting(rig, told) != ""; })) << rig.host->Output();
  moved.Save();
  EXPECT_TRUE(rig.WaitFor(moved.Line(), 1, std::chrono::seconds(10))) << rig.host->Output();
  EXPECT_TRUE(moved.Connected());
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::string line = LogStarting(rig, told);
  const std::string tail = "; the file is checked every 2 s instead\n";
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
  int count = 0;
  for (const std::string& body : rig.Bodies()) {
    count += body.rfind("LOG ", 0) == 0 && Contains(Unescape(body), told) ? 1 : 0;
  }
  EXPECT_EQ(count, 1);
}

// Load, Connect, Disconnect and unload, forty times, with the log file on
// and off: the last thirty cycles leave less than a handle each (each cycle
// used to leave two, four with the log file). On a quiet machine the count
// stays flat; on two cores busy with other Wine processes it was seen to
// creep up by one every few cycles, the same with the log file off.
TEST(UserFiles, LoadAfterLoadLeavesNoHandlesBehind) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const char* logging : {"LogToFile=0", "LogToFile=1"}) {
    SCOPED_TRACE(logging);
    PluginRig rig;
    ASSERT_TRUE(rig.StartModule(std::string("[Logging]\r\n") + logging + "\r\n"));
    ASSERT_TRUE(rig.StartHost({"--load-cycles", "40"}));
    const std::regex counted("^HANDLES (-?\\d+) after cycle (\\d+)$");
    std::vector<long> handles;
    auto counts = [&] {
      handles.clear();
      for (const std::string& body : rig.Bodies()) {
        std::smatch match;
        if (std::regex_match(body, match, counted)) handles.push_back(std::stol(match[1]));
      }
      return handles.size() == 40u;
    };
    ASSERT_TRUE(Eventually(counts, std::chrono::seconds(60))) << rig.host->Output();
    ASSERT_EQ(rig.host->WaitExit(), 0) << rig.host->Output();
    ASSERT_GT(handles[9], 0) << "no handle count here";
    EXPECT_LT(handles[39] - handles[9], 30) << rig.host->Output();
  }
}

// A folder whose name lies outside the ANSI code page (Windows-1252 here):
// the settings are read, followed and written, and the log file is kept,
// all through the wide calls.
TEST(UserFiles, AFolderNameOutsideTheCodePageBreaksNoFileOfThePlugin) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  Moved moved(rig);
  const std::string folder = rig.folder.File("\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::filesystem::copy_file(rig.dll, folder + "/GpioVoxmira.dll");
  rig.dll = folder + "/GpioVoxmira.dll";
  rig.cfg = folder + "/GpioVoxmira.cfg";
  ASSERT_TRUE(rig.StartModule("[Logging]\r\nLogToFile=1\r\n"));
  ASSERT_TRUE(moved.StartOther());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  moved.Save();
  EXPECT_TRUE(rig.WaitFor(moved.Line(), 1, std::chrono::seconds(10))) << rig.host->Output();
  EXPECT_TRUE(moved.Connected());
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_EQ(LogStarting(rig, "Settings not"), "") << rig.host->Output();
  EXPECT_NE(rig.ReadCfg().find("AppWidth=350\r\n"), std::string::npos) << "not written back";
  EXPECT_NE(ReadWholeFile(folder + "/GpioVoxmira.log").find("> Setting loaded"), std::string::npos)
      << "no log file";
}

// A folder the plugin may not write (read-only here): the write at
// Disconnect is refused for good, so it is told at once, not tried again
// for two seconds as a file another program holds would be.
TEST(UserFiles, ARefusalForGoodIsToldAtOnceNotWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  ReadOnlyFolder readOnly(rig.folder.Path());
  ASSERT_TRUE(readOnly.ReadOnly()) << "cannot mount the folder read-only";
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::regex took("^RESULT Disconnect=0 in (\\d+) ms$");
  long ms = -1;
  for (const std::string& body : rig.Bodies()) {
    std::smatch match;
    if (std::regex_match(body, match, took)) ms = std::stol(match[1]);
  }
  EXPECT_GE(ms, 0) << rig.host->Output();
  // Two seconds when it waits; well under one when it does not.
  EXPECT_LT(ms, 1000) << rig.host->Output();
  EXPECT_NE(LogStarting(rig, "Settings not saved to " + WinePath(rig.cfg) + ": "), "")
      << rig.host->Output();
}

}  // namespace
