// The log file's queue and writer thread over a file system in memory: the
// key off makes nothing, lines reach the file in order, a stalled disk holds
// up neither the printing threads nor the stop for more than its bound, and a
// full queue's losses are counted.
#include "common/log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/common/fake_log_disk.h"
#include "tests/support/eventually.h"

namespace {

const std::string kLogPath = "C:\\Plugins\\GpioVoxmira.log";

// The texts of the file's lines, without their time stamps and CRLF.
std::vector<std::string> Texts(const std::string& contents) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find("\r\n", at);
    if (end == std::string::npos) end = contents.size();
    texts.push_back(contents.substr(at + 24, end - at - 24));
    at = end + 2;
  }
  return texts;
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    disk.Release();
    log.Apply(false, "");
    // The writer uses the disk and the log: both outlive it.
    EXPECT_TRUE(Eventually([&] { return !log.Running(); }));
  }

  FakeLogDisk disk;
  LogFile log{disk, "<GpioVoxmira.dll> "};
};

TEST_F(LogFileTest, OffMakesNoThreadAndTouchesNoFile) {
  EXPECT_FALSE(log.On());
  log.Add("<> before any Apply\n");
  log.Apply(false, kLogPath);
  log.Add("<> after Apply(false)\n");
  EXPECT_FALSE(log.Running());
  log.Apply(true, kLogPath);
  log.Apply(false, kLogPath);
  log.Add("<> after it was turned off\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(disk.Opens(), 0) << "a file opened with no line to write";
  EXPECT_FALSE(disk.Exists(kLogPath));
}

TEST_F(LogFileTest, LinesAreInTheFileInOrderWhenApplyOffReturns) {
  log.Apply(true, kLogPath);
  EXPECT_TRUE(log.On());
  EXPECT_TRUE(log.Running());
  std::vector<std::string> sent;
  for (int i = 0; i < 500; ++i) {
    sent.push_back("<GpioVoxmira.dll> line " + std::to_string(i));
    log.Add((sent.back() + "\n").c_str());
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  log.Apply(false, kLogPath);
  EXPECT_FALSE(log.Running()) << "the writer outlived a stop with a working disk";
  EXPECT_EQ(Texts(disk.Contents(kLogPath)), sent);
  log.Add("<> after the stop\n");
  EXPECT_EQ(Texts(disk.Contents(kLogPath)).size(), sent.size());
}

// A quiet writer is woken by the first line of a burst and writes the whole
// burst at once into the file it keeps open; it lets go of the file when the
// key goes off.
TEST_F(LogFileTest, ABurstAfterAQuietSpellIsOneWriteToTheFileKeptOpen) {
  log.Apply(true, kLogPath);
  for (int burst = 0; burst < 3; ++burst) {
    // Past the writer's linger: it sleeps until a line comes.
    std::this_thread::sleep_for(std::chrono::microseconds(3 * LogFile::kLingerUs));
    const int writes = disk.Writes();
    for (const char* line : {"<> request\n", "<> answer\n", "<> state\n"}) log.Add(line);
    ASSERT_TRUE(Eventually([&] { return Texts(disk.Contents(kLogPath)).size() == 3u * (burst + 1); }));
    EXPECT_EQ(disk.Writes(), writes + 1) << "burst " << burst << " was split";
  }
  EXPECT_EQ(disk.Opens(), 1) << "the file was opened again for a batch";
  EXPECT_TRUE(disk.HoldsOpen());
  log.Apply(false, kLogPath);
  EXPECT_FALSE(disk.HoldsOpen()) << "the file is still held after the key went off";
}

TEST_F(LogFileTest, AStalledDiskHoldsUpNeitherAddNorTheStopAndItsLinesComeLater) {
  disk.Hold();
  log.Apply(true, kLogPath);
  log.Add("<> first\n");
  ASSERT_TRUE(Eventually([&] { return disk.Writes() == 1; }));  // the writer is stuck
  for (int i = 0; i < 100; ++i) log.Add(("<> queued " + std::to_string(i) + "\n").c_str());
  log.Apply(false, kLogPath);  // gives up after its bound: the test would hang otherwise
  EXPECT_TRUE(log.Running()) << "the stop waited for the stalled disk";
  // On and off again by an edit on the link's thread, which does not wait:
  // the lines of the time between still come.
  log.Apply(true, kLogPath);
  log.Add("<> while on again\n");
  log.Apply(false, kLogPath, false);
  EXPECT_FALSE(log.On());
  EXPECT_EQ(disk.Contents(kLogPath), "");
  disk.Release();
  ASSERT_TRUE(Eventually([&] { return !log.Running(); })) << "the writer did not end by itself";
  std::vector<std::string> texts = Texts(disk.Contents(kLogPath));
  ASSERT_EQ(texts.size(), 102u);
  EXPECT_EQ(texts.front(), "<> first");
  EXPECT_EQ(texts[100], "<> queued 99");
  EXPECT_EQ(texts.back(), "<> while on again");
}

TEST_F(LogFileTest, OnAgainWhileAStalledWriterRunsGoesOnWithTheSameWriter) {
  disk.Hold();
  log.Apply(true, kLogPath);
  log.Add("<> one\n");
  ASSERT_TRUE(Eventually([&] { return disk.Writes() == 1; }));
  log.Add("<> two\n");
  log.Apply(false, kLogPath);
  log.Add("<> dropped while off\n");
  log.Apply(true, kLogPath);
  log.Add("<> three\n");
  disk.Release();
  log.Apply(false, kLogPath);
  EXPECT_FALSE(log.Running());
  EXPECT_EQ(Texts(disk.Contents(kLogPath)),
            (std::vector<std::string>{"<> one", "<> two", "<> three"}));
}

TEST_F(LogFileTest, AFullQueueRefusesLinesAndTheNextOneQueuedSaysHowMany) {
  disk.Hold();
  log.Apply(true, kLogPath);
  log.Add("<> stuck\n");
  ASSERT_TRUE(Eventually([&] { return disk.Writes() == 1; }));
  const std::string kilobyte(1023, 'k');
  const size_t fit = LogFile::kQueueBytes / 1024;
  for (size_t i = 0; i < fit + 7; ++i) log.Add((kilobyte + "\n").c_str());
  disk.Release();
  ASSERT_TRUE(Eventually([&] { return disk.Writes() >= 2; }));
  log.Add("<> after\n");
  log.Apply(false, kLogPath);
  // A full queue holds more than a file: the file has rotated on the way.
  std::vector<std::string> texts = Texts(disk.Contents(kLogPath + ".1") + disk.Contents(kLogPath));
  ASSERT_EQ(texts.size(), 1 + fit + 2);
  EXPECT_EQ(texts[fit], kilobyte);
  EXPECT_EQ(texts[fit + 1], "<GpioVoxmira.dll> Log file: 7 lines lost here");
  EXPECT_EQ(texts[fit + 2], "<> after");
}

TEST_F(LogFileTest, AFailureIsHandedOverOnceForTheHost) {
  disk.MakeFolder(kLogPath);
  log.Apply(true, kLogPath);
  std::string report;
  EXPECT_FALSE(log.TakeReport(&report));
  log.Add("<> one\n");
  ASSERT_TRUE(Eventually([&] { return log.TakeReport(&report); }));
  EXPECT_EQ(report, "Log file " + kLogPath + " cannot be opened: Access is denied");
  log.Add("<> two\n");
  // The writer has tried "two" once its queue is empty and it sleeps again.
  ASSERT_TRUE(Eventually([&] { return disk.Opens() >= 2; }));
  std::this_thread::sleep_for(std::chrono::microseconds(3 * LogFile::kLingerUs));
  EXPECT_FALSE(log.TakeReport(&report)) << "told twice: " << report;
}

}  // namespace
