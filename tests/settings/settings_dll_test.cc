// The built library itself (GpioVoxmira.dll under Wine, GpioVoxmira.so
// natively), loaded from a copy in a fresh folder: its settings file goes
// beside that copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "os/library.h"
#include "plugin/exports.h"
#include "settings/file_contents.h"
#include "tests/settings/file_marks.h"
#include "tests/settings/held_file.h"
#include "tests/settings/settings_files.h"
#include "tests/support/netns_guard.h"

namespace fs = std::filesystem;

namespace {

// The copy, loaded, with its log lines recorded from whichever thread sends
// them.
class LoadedCopy {
 public:
  LoadedCopy() {
    const fs::path built(GPIO_PLUGIN_FILE);
    const std::string copy = folder.File(built.filename().string());
    fs::copy_file(built, copy);
    cfg = folder.File(built.stem().string() + ".cfg");
    library_ = os::LibraryOpen(copy.c_str());
    if (library_ == nullptr) return;
    auto setCallbacks = Export<decltype(&SetCallbacks)>("SetCallbacks");
    auto setSet = Export<decltype(&SetSetVariableCallback)>("SetSetVariableCallback");
    auto setClear = Export<decltype(&SetClearVariableCallback)>("SetClearVariableCallback");
    connect_ = Export<decltype(&::Connect)>("Connect");
    disconnect_ = Export<decltype(&::Disconnect)>("Disconnect");
    if (setCallbacks && setSet && setClear) {
      setCallbacks(reinterpret_cast<HostContext>(this), OnLog, nullptr, nullptr);
      setSet(OnSet);
      setClear(OnClear);
    }
  }
  // Left loaded: the log channel's singleton lives as long as the process,
  // and a leak checker would call it lost after an unload.
  ~LoadedCopy() = default;

  bool Loaded() const { return connect_ != nullptr && disconnect_ != nullptr; }
  int32_t Connect() { return connect_(); }
  int32_t Disconnect() { return disconnect_(); }

  // The messages logged since the last call, without prefix and line feed.
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

  ScratchFolder folder;
  std::string cfg;

 private:
  template <typename F>
  F Export(const char* name) {
    return reinterpret_cast<F>(os::LibrarySymbol(library_, name));
  }
  static int32_t PLUGIN_CALL OnLog(HostContext context, const char* text) {
    auto* self = reinterpret_cast<LoadedCopy*>(context);
    std::string line = text;
    // "<file name> ", whatever name the library finds for itself.
    if (line.rfind('<', 0) == 0 && line.find("> ") != std::string::npos) {
      line.erase(0, line.find("> ") + 2);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(line);
    return 0;
  }
  static int32_t PLUGIN_CALL OnSet(HostContext, const char*, const char*) { return 0; }
  static int32_t PLUGIN_CALL OnClear(HostContext, const char*) { return 0; }

  os::LibraryHandle library_ = nullptr;
  decltype(&::Connect) connect_ = nullptr;
  decltype(&::Disconnect) disconnect_ = nullptr;
  std::mutex mutex_;  // guards lines_, written by the plugin's threads
  std::vector<std::string> lines_;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The lines that start with start.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& start) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  return found;
}

// The one line that starts with start, and the text after it; fails the
// test unless there is exactly one.
std::string OneLineAfter(const std::vector<std::string>& lines, const std::string& start) {
  const std::vector<std::string> found = Starting(lines, start);
  EXPECT_EQ(found.size(), 1u) << "lines starting \"" << start << "\" in:\n" << Lines(lines);
  return found.empty() ? std::string() : found.front().substr(start.size());
}

// What stands at path: a folder, or a file with its bytes and whether it is
// marked read-only.
std::string Kind(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) return "<folder>";
  const bool readOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
  return (readOnly ? "<read-only> " : "") + ReadBytes(path);
}

// A run whose link goes to a closed port on loopback.
const char kLoopback[] = "[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n";

TEST(SettingsOfTheLibrary, DisconnectWithoutConnectWritesAllTenKeysBesideIt) {
  LoadedCopy plugin;
  ASSERT_TRUE(plugin.Loaded());
  EXPECT_EQ(plugin.Disconnect(), 0);
  EXPECT_EQ(ReadBytes(plugin.cfg), CfgText(NeverReadValues()));
  EXPECT_EQ(Starting(plugin.TakeLog(), "Settings not saved").size(), 0u);
}

TEST(SettingsOfTheLibrary, DisconnectWithoutConnectLeavesAnExistingFileAsItIs) {
  for (const std::string& file :
       {std::string("; mine\r\n[Device]\r\nAddress=10.1.2.3\r\nPort=4000\r\n[Extra]\nx=1"),
        std::string()}) {
    SCOPED_TRACE("file \"" + file + "\"");
    LoadedCopy plugin;
    ASSERT_TRUE(plugin.Loaded());
    WriteBytes(plugin.cfg, file);
    EXPECT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(ReadBytes(plugin.cfg), file);
    EXPECT_EQ(OneLineAfter(plugin.TakeLog(), "Settings not saved to " + plugin.cfg + ": "),
              "it was not read, so it is left as it is");
  }
}

// Ways a settings file that exists can be out of reach for a while. Each
// makes the file at cfg unreadable and returns what undoes that (or nothing);
// false from ready skips the case where this system cannot do it.
struct UnreadableCase {
  const char* name;
  std::function<std::function<void()>(const std::string& cfg, bool* ready)> prepare;
};

const UnreadableCase kUnreadable[] = {
    {"held open by another program, shared with nobody",
     [](const std::string& cfg, bool* ready) {
       auto held = std::make_shared<HeldFile>(cfg);
       *ready = held->Held();
       return std::function<void()>([held] { held->Release(); });
     }},
    {"larger than a settings file can be",
     [](const std::string& cfg, bool* ready) {
       WriteBytes(cfg, ReadBytes(cfg) + std::string(17 << 20, ';'));
       *ready = true;
       return std::function<void()>();
     }},
    {"a folder of that name",
     [](const std::string& cfg, bool* ready) {
       fs::remove(cfg);
       fs::create_directory(cfg);
       *ready = true;
       return std::function<void()>();
     }},
};

TEST(SettingsOfTheLibrary, FileUnreadableAtConnectIsToldAndLeftAtDisconnect) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const UnreadableCase& c : kUnreadable) {
    SCOPED_TRACE(c.name);
    LoadedCopy plugin;
    ASSERT_TRUE(plugin.Loaded());
    // A first run on loopback, so that the address in memory is no outside one.
    WriteBytes(plugin.cfg, kLoopback);
    ASSERT_EQ(plugin.Connect(), 0);
    ASSERT_EQ(plugin.Disconnect(), 0);
    plugin.TakeLog();

    bool ready = false;
    std::function<void()> undo = c.prepare(plugin.cfg, &ready);
    if (!ready) {
      std::cout << "[ SKIPPED  ] " << c.name << ": not possible on this system\n";
      continue;
    }
    EXPECT_EQ(plugin.Connect(), 0);
    std::vector<std::string> log = plugin.TakeLog();
    EXPECT_EQ(Starting(log, "Setting loaded").size(), 0u) << Lines(log);
    const std::string reason = OneLineAfter(log, "Settings not loaded from " + plugin.cfg + ": ");
    EXPECT_GT(reason.size(), std::string("; defaults used").size()) << reason;
    if (undo) undo();
    const std::string before = Kind(plugin.cfg);
    EXPECT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(Kind(plugin.cfg), before);
    EXPECT_EQ(OneLineAfter(plugin.TakeLog(), "Settings not saved to " + plugin.cfg + ": "),
              "it was not read, so it is left as it is");
  }
}

// Places where the write at Disconnect is refused after a good read.
struct RefusedWriteCase {
  const char* name;
  std::function<void(const std::string& cfg)> prepare;
  const char* reason;  // nullptr: the system's words, whatever they are
};

const RefusedWriteCase kRefusedWrites[] = {
    {"a read-only file",
     [](const std::string& cfg) {
       fs::permissions(cfg,
                       fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                       fs::perm_options::remove);
     },
     "the file is read-only"},
    {"a folder in its place",
     [](const std::string& cfg) {
       fs::remove(cfg);
       fs::create_directory(cfg);
     },
     nullptr},
};

TEST(SettingsOfTheLibrary, RefusedWriteIsToldAndLeavesTheFile) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const RefusedWriteCase& c : kRefusedWrites) {
    SCOPED_TRACE(c.name);
    LoadedCopy plugin;
    ASSERT_TRUE(plugin.Loaded());
    WriteBytes(plugin.cfg, kLoopback);
    ASSERT_EQ(plugin.Connect(), 0);
    c.prepare(plugin.cfg);
    const std::string before = Kind(plugin.cfg);
    EXPECT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(Kind(plugin.cfg), before);
    const std::string reason =
        OneLineAfter(plugin.TakeLog(), "Settings not saved to " + plugin.cfg + ": ");
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_FALSE(reason.empty());
    }
  }
}

// Notepad's "Unicode" and "Unicode big endian": read, and written back so.
TEST(SettingsOfTheLibrary, Utf16FileIsReadAndWrittenBackInItsEncoding) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    auto utf16 = [bigEndian](const std::u16string& text) { return Utf16(text, bigEndian); };
    LoadedCopy plugin;
    ASSERT_TRUE(plugin.Loaded());
    WriteBytes(plugin.cfg, utf16(u"; Modul \u00FC\u4E2D\r\n[Device]\r\nAddress=127.0.0.1\r\n"
                                 u"Port=1\r\n[frmMain]\r\nAppWidth=400\r\n"));
    ASSERT_EQ(plugin.Connect(), 0);
    const std::vector<std::string> log = plugin.TakeLog();
    EXPECT_EQ(Starting(log, "Setting loaded").size(), 1u) << Lines(log);
    ASSERT_EQ(plugin.Disconnect(), 0);
    EXPECT_EQ(ReadBytes(plugin.cfg),
              utf16(u"; Modul \u00FC\u4E2D\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n"
                    u"[frmMain]\r\nAppWidth=400\r\nAppHeight=300\r\nAppPositionX=30\r\n"
                    u"AppPositionY=30\r\nMaximized=0\r\nAlwaysOnTop=0\r\n\r\n[Logging]\r\n"
                    u"LogToFile=0\r\nMaxUiLogLines=1000\r\n"));
  }
}

// Values the plugin does not use as they stand are told at Connect, and the
// write at Disconnect carries the values used.
TEST(SettingsOfTheLibrary, ValuesNotUsedAsWrittenAreToldAtConnect) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  LoadedCopy plugin;
  ASSERT_TRUE(plugin.Loaded());
  WriteBytes(plugin.cfg, kLoopback);
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_EQ(plugin.Disconnect(), 0);
  plugin.TakeLog();
  WriteBytes(plugin.cfg,
             "[frmMain]\r\nAppWidth=100\r\nAppHeight=\r\n[Device]\r\nAddress=127.0.0.1\r\n"
             "Port=10001 ; module port\r\nKeepalivePeriod=abc\r\n");
  ASSERT_EQ(plugin.Connect(), 0);
  const std::vector<std::string> log = plugin.TakeLog();
  EXPECT_EQ(Starting(log, "Setting loaded").size(), 1u) << Lines(log);
  EXPECT_EQ(Starting(log, "Settings: "),
            (std::vector<std::string>{
                "Settings: AppHeight value \"\" is not a whole number; 300 used instead",
                "Settings: AppWidth value \"100\" is out of range; 250 used instead",
                "Settings: Port value \"10001 ; module port\" is not a whole number; 1 used "
                "instead",
                "Settings: KeepalivePeriod value \"abc\" is not a whole number; 10000 used "
                "instead"}))
      << Lines(log);
  ASSERT_EQ(plugin.Disconnect(), 0);
  const std::string written = ReadBytes(plugin.cfg);
  EXPECT_NE(written.find("AppWidth=250\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Port=1\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\r\nKeepalivePeriod=abc\r\n"), std::string::npos) << written;
}

// An edit saved shortly before Disconnect is what the file holds afterwards,
// and what changed is told.
TEST(SettingsOfTheLibrary, EditSavedJustBeforeDisconnectIsKept) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  LoadedCopy plugin;
  ASSERT_TRUE(plugin.Loaded());
  WriteBytes(plugin.cfg, kLoopback);
  ASSERT_EQ(plugin.Connect(), 0);
  // After the follower's first look at the file, which would apply it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteBytes(plugin.cfg,
             "; edited\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=2\r\n[frmMain]\r\nAppWidth=400\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  plugin.TakeLog();
  ASSERT_EQ(plugin.Disconnect(), 0);
  const std::string written = ReadBytes(plugin.cfg);
  for (const char* line : {"; edited\r\n", "Port=2\r\n", "AppWidth=400\r\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << " in:\n" << written;
  }
  const std::vector<std::string> log = plugin.TakeLog();
  EXPECT_EQ(Starting(log, "Settings: "),
            (std::vector<std::string>{
                "Settings: " + plugin.cfg + " was edited since it was read; read again",
                "Settings: AppWidth changed from 350 to 400",
                "Settings: Port changed from 1 to 2"}))
      << Lines(log);
  EXPECT_EQ(Starting(log, "Settings not saved").size(), 0u) << Lines(log);
}

// A program that saves "Unicode" without a byte-order mark: the file is read
// as UTF-16 and written back so, line ends and all.
TEST(SettingsOfTheLibrary, Utf16WithoutMarkIsReadAndWrittenBackWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  // Little endian, without the mark.
  auto utf16 = [](const std::u16string& text) { return Utf16(text, false).substr(2); };
  LoadedCopy plugin;
  ASSERT_TRUE(plugin.Loaded());
  const std::u16string keys =
      u"[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n[frmMain]\r\nAppWidth=400\r\nAppHeight=300\r\n"
      u"AppPositionX=30\r\nAppPositionY=30\r\nMaximized=0\r\nAlwaysOnTop=0\r\n[Logging]\r\n"
      u"LogToFile=0\r\nMaxUiLogLines=1000\r\n";
  WriteBytes(plugin.cfg, utf16(keys));
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_EQ(plugin.Disconnect(), 0);
  // Read as anything else, the keys would be added in ANSI and the line ends
  // doubled.
  EXPECT_EQ(ReadBytes(plugin.cfg), utf16(keys));
}

// Windows keeps a replaced file's attributes when it is replaced in place.
TEST(SettingsOfTheLibrary, WriteKeepsTheHiddenMark) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  LoadedCopy plugin;
  ASSERT_TRUE(plugin.Loaded());
  WriteBytes(plugin.cfg, kLoopback);
  if (!MarkHidden(plugin.cfg)) GTEST_SKIP() << "files carry no hidden mark here";
  ASSERT_EQ(plugin.Connect(), 0);
  WriteBytes(plugin.cfg, std::string(kLoopback) + "; edited\r\n");
  ASSERT_EQ(plugin.Disconnect(), 0);
  EXPECT_NE(ReadBytes(plugin.cfg).find("AppWidth="), std::string::npos);
  EXPECT_TRUE(IsHidden(plugin.cfg));
}

// A virus scanner or an indexer holds the file, or the new one beside it,
// for a moment after it is written, shared with nobody: the write waits for
// it and lands.
TEST(SettingsOfTheLibrary, WriteLandsWhenAScannerHoldsAFileForAMoment) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (bool holdTheNewFile : {false, true}) {
    SCOPED_TRACE(holdTheNewFile ? "the new file held" : "the settings file held");
    LoadedCopy plugin;
    ASSERT_TRUE(plugin.Loaded());
    WriteBytes(plugin.cfg, kLoopback);
    if (!HeldFile(plugin.cfg).Held()) GTEST_SKIP() << "files cannot be held without sharing here";
    ASSERT_EQ(plugin.Connect(), 0);
    const std::string held = holdTheNewFile ? ReplacementPath(plugin.cfg) : plugin.cfg;
    if (holdTheNewFile) WriteBytes(held, "");
    HeldFile scanner(held);
    ASSERT_TRUE(scanner.Held());
    std::thread release([&scanner] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      scanner.Release();
    });
    plugin.TakeLog();
    EXPECT_EQ(plugin.Disconnect(), 0);
    release.join();
    const std::vector<std::string> log = plugin.TakeLog();
    EXPECT_EQ(Starting(log, "Settings not saved").size(), 0u) << Lines(log);
    EXPECT_NE(ReadBytes(plugin.cfg).find("MaxUiLogLines=1000\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(ReplacementPath(plugin.cfg)));
  }
}

}  // namespace
