// The log file's rules over a file system in memory: the line format, the
// rotation at its limit, lost lines told, a failure told once, and a file
// the user deletes or renames.
#include "common/log_file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/fake_log_disk.h"

namespace {

const std::string kPath = "C:\\Plugins\\GpioVoxmira.log";
const std::string kOld = kPath + ".1";
const os::LocalTime kStamp{2024, 3, 9, 7, 5, 4, 21};
const std::string kStampText = "2024-03-09 07:05:04.021 ";

LogLine Line(const std::string& text, uint32_t droppedBefore = 0) {
  return LogLine{kStamp, droppedBefore, text};
}

// A line whose file form is exactly size bytes (stamp and CRLF included).
LogLine LineOfSize(size_t size, char fill = 'x') {
  return Line("<GpioVoxmira.dll> " + std::string(size - kStampText.size() - 2 - 18, fill) + "\n");
}

class LogFileWriterTest : public ::testing::Test {
 protected:
  FakeLogDisk disk;
  LogFileWriter writer{disk, "<GpioVoxmira.dll> "};
};

TEST_F(LogFileWriterTest, EachLineIsItsLocalTimeThenTheHostsBytesWithOneCrlf) {
  struct Case {
    os::LocalTime stamp;
    std::string text;  // as CLog handed it to the host
    std::string file;  // as the file holds it
  };
  const Case cases[] = {
      {kStamp, "<GpioVoxmira.dll> Setting loaded\n",
       "2024-03-09 07:05:04.021 <GpioVoxmira.dll> Setting loaded\r\n"},
      // The receive dump ends in two line feeds: the file has one CRLF.
      {{1999, 12, 31, 23, 59, 59, 999}, "<Hall.dll> RX buf: 01 00 00 00  00 00 00 00\n\n",
       "1999-12-31 23:59:59.999 <Hall.dll> RX buf: 01 00 00 00  00 00 00 00\r\n"},
      // Only the trailing line feeds change; other bytes stay as they were.
      {{2030, 1, 1, 0, 0, 0, 0}, "<> a\nb\r\xE9\t \n", "2030-01-01 00:00:00.000 <> a\nb\r\xE9\t \r\n"},
      {kStamp, "<> \n", kStampText + "<> \r\n"},
      {kStamp, "no line feed", kStampText + "no line feed\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    writer.Write(kPath, {LogLine{c.stamp, 0, c.text}});
    expected += c.file;
    EXPECT_EQ(disk.Contents(kPath), expected) << c.text;
  }
  EXPECT_EQ(writer.TakeReport(), "");
}

TEST_F(LogFileWriterTest, RotatesBeforeTheLineThatWouldTakeTheFilePastOneMebibyte) {
  struct Case {
    const char* what;
    size_t before;    // bytes in the file before the line
    size_t line;      // the line's size in the file
    bool sameBatch;   // the two lines handed over together
    bool rotated;
  };
  const Case cases[] = {
      {"line ends exactly at the limit", kLogFileLimit - 100, 100, false, false},
      {"the same in one batch", kLogFileLimit - 100, 100, true, false},
      {"one byte past the limit", kLogFileLimit - 100, 101, false, true},
      {"one byte past, in one batch", kLogFileLimit - 100, 101, true, true},
      {"file already at the limit", kLogFileLimit, 60, false, true},
      {"far below the limit", 1000, 2100, false, false},
  };
  for (const Case& c : cases) {
    FakeLogDisk disk;
    LogFileWriter writer(disk, "<GpioVoxmira.dll> ");
    writer.Write(kOld, {Line("an older rotated file\n")});
    const LogLine first = LineOfSize(c.before, 'a');
    const LogLine second = LineOfSize(c.line, 'b');
    if (c.sameBatch) {
      writer.Write(kPath, {first, second});
    } else {
      writer.Write(kPath, {first});
      writer.Write(kPath, {second});
    }
    std::string firstText, secondText;
    AppendLogFileLine(kStamp, first.text.data(), first.text.size(), &firstText);
    AppendLogFileLine(kStamp, second.text.data(), second.text.size(), &secondText);
    ASSERT_EQ(firstText.size(), c.before) << c.what;
    ASSERT_EQ(secondText.size(), c.line) << c.what;
    if (c.rotated) {
      // The full file replaces the older one, whole; the line begins a new file.
      EXPECT_EQ(disk.Contents(kOld), firstText) << c.what;
      EXPECT_EQ(disk.Contents(kPath), secondText) << c.what;
    } else {
      EXPECT_EQ(disk.Contents(kPath), firstText + secondText) << c.what;
      EXPECT_EQ(disk.Contents(kOld), kStampText + "an older rotated file\r\n") << c.what;
    }
    EXPECT_LE(disk.Contents(kPath).size(), static_cast<size_t>(kLogFileLimit)) << c.what;
    EXPECT_EQ(writer.TakeReport(), "") << c.what;
  }
}

TEST_F(LogFileWriterTest, AFileAtTheLimitRotatesWithTheNextLineWhateverItsSize) {
  writer.Write(kPath, {LineOfSize(kLogFileLimit / 2), LineOfSize(kLogFileLimit / 2)});
  ASSERT_EQ(disk.Contents(kPath).size(), static_cast<size_t>(kLogFileLimit));
  writer.Write(kPath, {Line("<> next\n")});
  EXPECT_EQ(disk.Contents(kOld).size(), static_cast<size_t>(kLogFileLimit));
  EXPECT_EQ(disk.Contents(kPath), kStampText + "<> next\r\n");
}

TEST_F(LogFileWriterTest, LostLinesAreToldByTheNextLineWritten) {
  // Refused by the full queue: the line after them tells how many.
  writer.Write(kPath, {Line("<> one\n"), Line("<> two\n", 3)});
  EXPECT_EQ(disk.Contents(kPath), kStampText + "<> one\r\n" + kStampText +
                                      "<GpioVoxmira.dll> Log file: 3 lines lost here\r\n" +
                                      kStampText + "<> two\r\n");
  // A full disk loses a batch, with the loss it had to tell.
  disk.SetFull(true);
  writer.Write(kPath, {Line("<> three\n"), Line("<> four\n", 1)});
  disk.SetFull(false);
  const std::string before = disk.Contents(kPath);
  writer.Write(kPath, {Line("<> five\n", 2)});
  EXPECT_EQ(disk.Contents(kPath), before + kStampText +
                                      "<GpioVoxmira.dll> Log file: 5 lines lost here\r\n" +
                                      kStampText + "<> five\r\n");
  // Told once: the line after carries no count.
  const std::string told = disk.Contents(kPath);
  writer.Write(kPath, {Line("<> six\n")});
  EXPECT_EQ(disk.Contents(kPath), told + kStampText + "<> six\r\n");
}

TEST_F(LogFileWriterTest, AFailureIsToldOnceAndAgainOnlyAfterTheFileHasWorked) {
  struct Step {
    const char* what;
    bool folder, full;
    std::string report;  // what the host is to be told after the step
    const char* lost;    // the count its line carries into the file, if it lands
  };
  const std::string opened = "Log file " + kPath + " cannot be opened: Access is denied";
  const std::string written =
      "Log file " + kPath + " cannot be written: There is not enough space on the disk";
  const Step steps[] = {
      {"a folder in the way", true, false, opened, nullptr},
      {"still in the way", true, false, "", nullptr},
      {"a full disk after it, still no success", false, true, "", nullptr},
      {"works again", false, false, "", "3 lines"},
      {"full disk", false, true, written, nullptr},
      {"still full", false, true, "", nullptr},
      {"works", false, false, "", "2 lines"},
      {"the folder again", true, false, opened, nullptr},
  };
  for (const Step& step : steps) {
    if (step.folder) {
      disk.MakeFolder(kPath);
    } else {
      disk.RemoveFolder(kPath);
    }
    disk.SetFull(step.full);
    writer.Write(kPath, {Line(std::string("<> ") + step.what + "\n")});
    EXPECT_EQ(writer.TakeReport(), step.report) << step.what;
    if (step.lost != nullptr) {
      const std::string told = std::string("Log file: ") + step.lost + " lost here\r\n" +
                               kStampText + "<> " + step.what + "\r\n";
      EXPECT_NE(disk.Contents(kPath).find(told), std::string::npos) << told << disk.Contents(kPath);
    }
  }
  // Each loss is told by the first line that lands after it: three, two,
  // and the one line of the folder's return.
  disk.RemoveFolder(kPath);
  writer.Write(kPath, {Line("<> last\n")});
  EXPECT_NE(disk.Contents(kPath).find("Log file: 1 line lost here\r\n" + kStampText + "<> last\r\n"),
            std::string::npos)
      << disk.Contents(kPath);
}

// A reader that lets neither file be renamed (a viewer of .log.1 without
// delete sharing): the file stays at its bound, the lines that do not fit
// are counted, and the first line after the next rotation tells of them.
TEST_F(LogFileWriterTest, ARefusedRotationIsToldOnceKeepsTheBoundAndTellsTheLinesLost) {
  writer.Write(kPath, {LineOfSize(kLogFileLimit - 100)});
  disk.SetRenameRefused(true);
  // The first fits under the bound; the rest would take the file past it.
  writer.Write(kPath, {LineOfSize(100), Line("<> a\n"), Line("<> b\n")});
  EXPECT_EQ(disk.Contents(kPath).size(), static_cast<size_t>(kLogFileLimit));
  EXPECT_EQ(writer.TakeReport(), "Log file " + kPath + " cannot be renamed to " + kOld +
                                     ": The process cannot access the file because it is being "
                                     "used by another process");
  writer.Write(kPath, {Line("<> c\n", 2)});
  EXPECT_EQ(disk.Contents(kPath).size(), static_cast<size_t>(kLogFileLimit));
  EXPECT_EQ(writer.TakeReport(), "") << "told again before a rotation worked";
  disk.SetRenameRefused(false);
  writer.Write(kPath, {Line("<> d\n")});
  // a, b, the two dropped before c, and c.
  EXPECT_EQ(disk.Contents(kPath), kStampText + "<GpioVoxmira.dll> Log file: 5 lines lost here\r\n" +
                                      kStampText + "<> d\r\n");
  EXPECT_EQ(disk.Contents(kOld).size(), static_cast<size_t>(kLogFileLimit));
  EXPECT_EQ(writer.TakeReport(), "");
}

TEST_F(LogFileWriterTest, AFileDeletedOrRenamedByTheUserIsBegunAnewWithTheNextLine) {
  struct Case {
    const char* what;
    bool rename;        // renamed to "Saved.log" instead of deleted
    bool duringWrite;   // while the plugin had it open, mid-write
    bool replaced;      // then another file put under its name
  };
  const Case cases[] = {
      {"deleted between lines", false, false, false},
      {"deleted while open", false, true, false},
      {"renamed between lines", true, false, false},
      {"renamed while open", true, true, false},
      {"renamed, another file in its place", true, false, true},
      {"deleted, another file in its place", false, false, true},
  };
  const std::string other = "someone else's line\r\n";
  const std::string saved = "C:\\Plugins\\Saved.log";
  for (const Case& c : cases) {
    FakeLogDisk disk;
    LogFileWriter writer(disk, "<> ");
    writer.Write(kPath, {Line("<> first\n")});
    auto act = [&] {
      if (c.rename) {
        disk.Rename(kPath, saved);
      } else {
        disk.Delete(kPath);
      }
      if (c.replaced) disk.Put(kPath, other);
    };
    if (c.duringWrite) {
      // The batch open at that moment still lands in the file it had open,
      // as it does on Windows with FILE_SHARE_DELETE.
      disk.DuringNextWrite(act);
      writer.Write(kPath, {Line("<> second\n")});
    } else {
      act();
      writer.Write(kPath, {Line("<> second\n")});
    }
    writer.Write(kPath, {Line("<> third\n")});
    const std::string third = kStampText + "<> third\r\n";
    if (c.duringWrite) {
      EXPECT_EQ(disk.Contents(kPath), third) << c.what;
    } else {
      EXPECT_EQ(disk.Contents(kPath),
                (c.replaced ? other : "") + kStampText + "<> second\r\n" + third)
          << c.what;
    }
    if (c.rename) {
      EXPECT_EQ(disk.Contents(saved).find(kStampText + "<> first\r\n"), 0u) << c.what;
    }
    EXPECT_EQ(writer.TakeReport(), "") << c.what;
  }
}

}  // namespace
