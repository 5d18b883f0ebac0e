// [Logging] LogToFile on the real DLL under Wine: the host's lines in a file
// beside the DLL, read, deleted, renamed and rotated while the plugin writes
// it, a renamed copy's own file, none with the key off, and a file that
// cannot be opened (a folder in the way, a read-only folder).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"

namespace {

const std::string kLogOn = "[Logging]\r\nLogToFile=1\r\n";

// The lines of a log file without their time stamps; each must be whole: a
// stamp, text, CRLF.
std::vector<std::string> FileTexts(const std::string& contents) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} $)");
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without its CRLF at byte " << at;
    if (end == std::string::npos) break;
    const std::string line = contents.substr(at, end - at);
    EXPECT_TRUE(line.size() >= 24 && std::regex_match(line.substr(0, 24), stamp)) << line;
    texts.push_back(line.size() >= 24 ? line.substr(24) : line);
    at = end + 2;
  }
  return texts;
}

// The texts of the host's log lines from "Setting loaded" on, as the file
// holds them: the bytes the host got, without their trailing line feeds.
std::vector<std::string> HostTexts(const PluginRig& rig) {
  std::vector<std::string> texts;
  bool from = false;
  for (const std::string& body : rig.Bodies()) {
    if (body.rfind("LOG ", 0) != 0) continue;
    std::string text = Unescape(body.substr(4));
    from = from || text.find("> Setting loaded") != std::string::npos;
    if (!from) continue;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

TEST(LogFile, HoldsTheHostsLinesInOrderAndCanBeReadWhileWritten) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(3);
  ASSERT_TRUE(rig.StartModule(kLogOn));
  const std::string log = rig.folder.File("GpioVoxmira.log");
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "3"))) << rig.host->Output();
  // Read while the plugin runs: the receive line is there soon after the host got it.
  EXPECT_TRUE(Eventually([&] { return Contains(ReadWholeFile(log), "> RX buf: 01 01 00 00"); }))
      << ReadWholeFile(log);
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::vector<std::string> host = HostTexts(rig);
  ASSERT_GE(host.size(), 5u) << rig.host->Output();
  EXPECT_EQ(FileTexts(ReadWholeFile(log)), host) << ReadWholeFile(log);
  EXPECT_EQ(host.back(), "<GpioVoxmira.dll> Device: ka thread terminated");
}

TEST(LogFile, TheLinesOfDisconnectAreInTheFileWhenItReturns) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule(kLogOn));
  const std::string log = rig.folder.File("GpioVoxmira.log");
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--linger", "5"}));
  ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "1"))) << rig.host->Output();
  rig.host->SendLine("quit");
  ASSERT_TRUE(rig.host->WaitForLine("RESULT Disconnect=0")) << rig.host->Output();
  // Read at once: the writer, left alone, would still wait for more lines.
  const std::string now = ReadWholeFile(log);
  EXPECT_TRUE(Contains(now, "<GpioVoxmira.dll> Device: ka thread terminated\r\n")) << now;
  EXPECT_EQ(rig.host->WaitExit(), 0) << rig.host->Output();
}

TEST(LogFile, ADeletedOrRenamedFileBeginsAgainWithTheNextLine) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed away" : "deleted");
    ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
    PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
    rig.sim.SetInputs(1);
    ASSERT_TRUE(rig.StartModule("KeepalivePeriod=100\r\n" + kLogOn));
    const std::string log = rig.folder.File("GpioVoxmira.log");
    const std::string away = rig.folder.File("night.log");
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitFor(rig.Set("State", "1"))) << rig.host->Output();
    ASSERT_TRUE(Eventually([&] { return Contains(ReadWholeFile(log), "> RX buf: 01 00"); }));
    if (renamed) {
      ASSERT_EQ(rename(log.c_str(), away.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(log.c_str()), 0);
    }
    rig.sim.SetInputs(2);
    ASSERT_TRUE(rig.WaitFor(rig.Set("State", "2"))) << rig.host->Output();
    EXPECT_TRUE(Eventually([&] { return Contains(ReadWholeFile(log), "> RX buf: 00 01"); }))
        << "no new file after the " << (renamed ? "rename" : "delete");
    const std::string again = ReadWholeFile(log);
    EXPECT_FALSE(Contains(again, "Setting loaded")) << again;
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    EXPECT_TRUE(Contains(ReadWholeFile(log), "> Device: ka thread terminated\r\n"));
    if (renamed) {
      const std::string old = ReadWholeFile(away);
      EXPECT_TRUE(Contains(old, "Setting loaded")) << old;
      EXPECT_FALSE(Contains(old, "> RX buf: 00 01")) << "lines went on into the renamed file";
    }
  }
}

TEST(LogFile, IsRenamedToLog1AtOneMebibyteWithNoLineSplitOrLost) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  ASSERT_TRUE(rig.StartModule("KeepalivePeriod=100\r\n" + kLogOn));
  const std::string log = rig.folder.File("GpioVoxmira.log");
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "1"))) << rig.host->Output();
  // Frames of changing inputs, each told by a line of 77 bytes in the file:
  // together more than a mebibyte.
  size_t published = 0;
  ASSERT_TRUE(rig.SendChangingFrames(14500, &published)) << published << " frames published";
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::string full = ReadWholeFile(log + ".1");
  EXPECT_LE(full.size(), 1048576u);
  EXPECT_GT(full.size(), 1048576u - 200) << "rotated well before the limit";
  std::vector<std::string> texts = FileTexts(full);
  for (const std::string& text : FileTexts(ReadWholeFile(log))) texts.push_back(text);
  // Two threads print at once here (the receive thread its frames, the
  // supervisor its requests), so their lines may interleave in another
  // order than the host's: each thread's lines are in order, none is lost.
  auto byThread = [](const std::vector<std::string>& lines) {
    std::vector<std::string> supervisor, rest;
    for (const std::string& line : lines) {
      const bool request = line.find("> Keepalive, counter = ") != std::string::npos ||
                           line.find("> TX: ") != std::string::npos;
      (request ? supervisor : rest).push_back(line);
    }
    return std::make_pair(supervisor, rest);
  };
  EXPECT_EQ(byThread(texts), byThread(HostTexts(rig)));
}

TEST(LogFile, ARenamedCopyWritesItsOwnFile) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("Hall.dll");
  ASSERT_TRUE(rig.StartModule(kLogOn));
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor("SET hallConn=1")) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  const std::string hall = ReadWholeFile(rig.folder.File("Hall.log"));
  EXPECT_EQ(hall.find("<Hall.dll> Setting loaded\r\n"), 24u) << hall;
  EXPECT_FALSE(std::filesystem::exists(rig.folder.File("GpioVoxmira.log")));
}

TEST(LogFile, KeyOffOrMissingMakesNoFile) {
  for (const std::string& lines : {std::string(), std::string("[Logging]\r\nLogToFile=0\r\n"),
                                   std::string("[Logging]\r\nLogToFile=yes\r\n")}) {
    ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
    PluginRig rig;
    ASSERT_TRUE(rig.StartModule(lines));
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "1"))) << rig.host->Output();
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    for (const auto& entry : std::filesystem::directory_iterator(rig.folder.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "GpioVoxmira.dll" || name == "GpioVoxmira.cfg") << lines << ": " << name;
    }
  }
}

// A file the plugin cannot open or make: told once, with the file's name and
// the system's reason, and the link works as usual.
TEST(LogFile, AFileThatCannotBeOpenedIsToldOnceAndTheLinkWorks) {
  struct Case {
    const char* what;
    bool readOnlyFolder;  // else a folder under the log file's name
  };
  const Case cases[] = {{"a folder in the way", false}, {"a read-only folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
    PluginRig rig;
    rig.sim.SetInputs(5);
    const std::string log = rig.folder.File("GpioVoxmira.log");
    if (!c.readOnlyFolder) {
      ASSERT_TRUE(std::filesystem::create_directory(log));
    }
    ASSERT_TRUE(rig.StartModule(kLogOn));
    std::optional<ReadOnlyFolder> readOnly;
    if (c.readOnlyFolder) {
      readOnly.emplace(rig.folder.Path());
      ASSERT_TRUE(readOnly->ReadOnly()) << "cannot mount the folder read-only: " << strerror(errno);
    }
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitFor(rig.Set("State", "5"))) << rig.host->Output();
    ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "1"))) << rig.host->Output();
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
    int told = 0;
    for (const std::string& text : HostTexts(rig)) {
      if (text.rfind("<GpioVoxmira.dll> Log file ", 0) != 0) continue;
      ++told;
      EXPECT_TRUE(std::regex_search(text, std::regex(R"(GpioVoxmira\.log cannot be opened: \S)")))
          << text;
    }
    EXPECT_EQ(told, 1) << rig.host->Output();
    if (c.readOnlyFolder) {
      EXPECT_FALSE(std::filesystem::exists(log));
    }
  }
}

}  // namespace
