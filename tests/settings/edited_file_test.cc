// A settings file edited while the plugin runs: the write at Disconnect keeps
// the edit, and every value it changes is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/file_contents.h"
#include "settings/settings.h"
#include "tests/settings/settings_files.h"

namespace {

const char kRead[] = "; mine\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n";

struct EditCase {
  const char* name;
  std::string edit;                    // the file as saved after the read
  bool readAgain;                      // whether Write reads it again
  std::vector<std::string> changes;    // the lines for the values changed
  std::vector<std::string> replaced;   // keys of values not used as they stand
  std::vector<std::string> inWritten;  // lines the written file holds
};

const EditCase kEdits[] = {
    {"no edit", kRead, false, {}, {}, {"; mine\r\n", "Port=1\r\n"}},
    {"the port and a comment",
     "; theirs\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=10001\r\n",
     true,
     {"Settings: Port changed from 1 to 10001"},
     {},
     {"; theirs\r\n", "Port=10001\r\n"}},
    {"a comment only", "; theirs\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n", true, {}, {},
     {"; theirs\r\n"}},
    {"an unusable port keeps the one in memory",
     "[Device]\r\nAddress=io-2\r\nPort=abc\r\n",
     true,
     {"Settings: Address changed from \"127.0.0.1\" to \"io-2\""},
     {"Port"},
     {"Address=io-2\r\n", "Port=1\r\n"}},
    {"window and logging keys",
     "[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n[frmMain]\r\nAppWidth=400\r\n"
     "[Logging]\r\nLogToFile=1\r\nMaxUiLogLines=5\r\n",
     true,
     {"Settings: AppWidth changed from 350 to 400", "Settings: LogToFile changed from 0 to 1",
      "Settings: MaxUiLogLines changed from 1000 to 5"},
     {},
     {"AppWidth=400\r\n", "LogToFile=1\r\n", "MaxUiLogLines=5\r\n"}},
    {"the keys that are only read",
     "[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\nInputVariables=1\r\nKeepalivePeriod=500\r\n",
     true,
     {"Settings: InputVariables changed from 0 to 1",
      "Settings: KeepalivePeriod changed from 10000 to 500"},
     {},
     {"InputVariables=1\r\n", "KeepalivePeriod=500\r\n"}},
};

TEST(SettingsEditedFile, WriteReadsAnEditedFileAgainAndKeepsTheEdit) {
  for (const EditCase& c : kEdits) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.File("plugin.cfg");
    WriteBytes(path, kRead);
    Settings settings;
    ASSERT_TRUE(settings.Read(path, 1920, 1080));
    WriteBytes(path, c.edit);
    const SettingsResult written = settings.Write(path);
    EXPECT_TRUE(written.done) << written.failure;
    EXPECT_EQ(written.readAgain, c.readAgain);
    EXPECT_EQ(written.changes, c.changes);
    std::vector<std::string> replaced;
    for (const ReplacedValue& value : written.replaced) replaced.push_back(value.key);
    EXPECT_EQ(replaced, c.replaced);
    const std::string file = ReadBytes(path);
    for (const std::string& line : c.inWritten) {
      EXPECT_NE(file.find(line), std::string::npos) << line << " in:\n" << file;
    }
    // Its own write is no edit: the next write does not read again.
    WriteBytes(path, file);
    const SettingsResult again = settings.Write(path);
    EXPECT_FALSE(again.readAgain);
    EXPECT_EQ(ReadBytes(path), file);
  }
}

// A file made after a read that found none is an edit too.
TEST(SettingsEditedFile, FileMadeAfterAReadThatFoundNoneIsReadAgain) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  Settings settings;
  ASSERT_TRUE(settings.Read(path, 1920, 1080));
  WriteBytes(path, "[Device]\r\nAddress=127.0.0.1\r\nPort=2\r\n");
  const SettingsResult written = settings.Write(path);
  EXPECT_TRUE(written.readAgain);
  EXPECT_EQ(settings._device.port, 2);
  EXPECT_NE(ReadBytes(path).find("Port=2\r\n"), std::string::npos);
}

// The window keys of the edit are checked against the screen of the read.
TEST(SettingsEditedFile, ReadAgainChecksAgainstTheScreenOfTheRead) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  WriteBytes(path, kRead);
  Settings settings;
  ASSERT_TRUE(settings.Read(path, 800, 600));
  WriteBytes(path, "[frmMain]\r\nAppWidth=1000\r\n");
  const SettingsResult written = settings.Write(path);
  EXPECT_EQ(settings.frmMain.width, 250);
  ASSERT_EQ(written.replaced.size(), 1u);
  EXPECT_EQ(written.replaced[0].key, "AppWidth");
}

// An editor in the middle of its save when Write looks: the first step is on
// the disk, the last comes when Write's clock reaches lastAtMs. Write must
// take the finished save, never a step of it.
const char kSaved[] = "; theirs\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=10001\r\n";
struct SaveCase {
  const char* name;
  std::string firstStep;  // on the disk when Write begins
  int64_t lastAtMs;       // when kSaved is all there
};
const SaveCase kSavesUnderWay[] = {
    {"emptied, written 300 ms later", "", 300},
    {"half written, the rest 5 ms later", std::string(kSaved).substr(0, 20), 5},
    {"emptied, written 1.9 s later", "", 1900},
};

// The clock of the write, moved by its own sleeps; each sleep lets the
// editor go on.
int64_t saveNowUs = 0;
std::string savePath;
int64_t saveLastAtUs = 0;
bool saveDone = false;
// The editor's handle, open from its first step to its last as an editor
// keeps it (Windows tells such a writer; POSIX does not).
std::unique_ptr<std::ofstream> editor;
int64_t SaveNowUs() { return saveNowUs; }
void SaveSleepMs(unsigned ms) {
  saveNowUs += static_cast<int64_t>(ms) * 1000;
  if (!saveDone && saveNowUs >= saveLastAtUs) {
    editor.reset();
    WriteBytes(savePath, kSaved);
    saveDone = true;
  }
}
const RetryClock kSaveClock = {SaveNowUs, SaveSleepMs};

TEST(SettingsEditedFile, WriteWaitsForASaveUnderWayAndKeepsIt) {
  for (const SaveCase& c : kSavesUnderWay) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    savePath = folder.File("plugin.cfg");
    WriteBytes(savePath, kRead);
    Settings settings;
    ASSERT_TRUE(settings.Read(savePath, 1920, 1080));
    editor = std::make_unique<std::ofstream>(savePath, std::ios::binary | std::ios::trunc);
    *editor << c.firstStep << std::flush;
    saveNowUs = 0;
    saveLastAtUs = c.lastAtMs * 1000;
    saveDone = false;
    const SettingsResult written = settings.Write(savePath, kSaveClock);
    EXPECT_TRUE(written.done) << written.failure;
    // The save as it was, with the keys it left out added after it.
    EXPECT_EQ(ReadBytes(savePath).rfind(kSaved, 0), 0u) << ReadBytes(savePath);
    EXPECT_EQ(written.changes, std::vector<std::string>{"Settings: Port changed from 1 to 10001"});
    EXPECT_EQ(settings._device.port, 10001);
  }
}

// A file left empty is never taken for the user's settings: after the
// wait it is left as it is, and the failure says so.
TEST(SettingsEditedFile, AFileLeftEmptyIsNotWrittenOver) {
  ScratchFolder folder;
  savePath = folder.File("plugin.cfg");
  WriteBytes(savePath, kRead);
  Settings settings;
  ASSERT_TRUE(settings.Read(savePath, 1920, 1080));
  WriteBytes(savePath, "");
  saveNowUs = 0;
  saveLastAtUs = INT64_MAX;
  saveDone = true;
  const SettingsResult written = settings.Write(savePath, kSaveClock);
  EXPECT_FALSE(written.done);
  EXPECT_EQ(written.failure, "it is empty, perhaps half written");
  EXPECT_EQ(ReadBytes(savePath), "");
  EXPECT_EQ(settings._device.port, 1);
}

}  // namespace
