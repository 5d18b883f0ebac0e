/*
 * Runs Settings through real files in a fresh ScratchFolder and compares the outcome as
 * SettingsValues or as whole-file bytes. Table cases write their bytes, fill memory with known
 * values, read with a given screen size and check what came out; write tests then look at the
 * bytes on disk. The order of Read before Write matters: Write refuses an existing file that the
 * same object has not read successfully. The later groups use damaged files and places that cannot
 * be written.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "settings/file_contents.h"
#include "tests/settings/settings_files.h"

namespace fs = std::filesystem;

namespace {

// Address and port differ from both MemoryBefore() and the built-in defaults, so a value taken
// from this file can be told apart. The comment at its end shows whether a write kept the rest.
const char kOld[] = "[Device]\r\nAddress=old-module\r\nPort=1234\r\n; keep me\r\n";

// Every case starts from a Settings whose device already holds these, so
// that "the value in memory" shows as such.
SettingsValues MemoryBefore() {
  // The window and log values start at zero, so a 350 or a 1000 after a read must have come from
  // Read and not from memory.
  SettingsValues v = NeverReadValues();
  v.address = "io-module";
  v.port = 4321;
  return v;
}

// What a read of a file without any of the ten keys gives.
SettingsValues Defaults() {
  // A missing key of the device keeps what memory held, while the window and log keys go to the
  // fixed defaults of SettingsValues.
  SettingsValues v;
  v.address = "io-module";
  v.port = 4321;
  return v;
}

// expect changes a copy of Defaults(), so a case states just the keys that its file moves away
// from them.
struct ReadCase {
  const char* name;
  std::string file;
  std::function<void(SettingsValues*)> expect;  // changes from Defaults()
  int32_t screenWidth = 1920;
  int32_t screenHeight = 1080;
};

std::string Device(const std::string& lines) {
  return "[Device]\r\n" + lines + "\r\n";
}
std::string FrmMain(const std::string& lines) {
  return "[frmMain]\r\n" + lines + "\r\n";
}

// The rows pin these rules. A port counts from 1 to 65534; a number outside gives 9761, text that
// is no number keeps memory. A width counts from 250 and a height from 200 up to the screen plus
// 20, else that minimum is used. A position below 0 becomes 0, and one too far right or down is
// pulled back to the screen size less the window size. A nonzero number is true. Decimal
// 2147483648 does not fit 32 bits and gives the default, but $FFFFFFFF is taken as a bit pattern
// and reads as -1.
const ReadCase kReads[] = {
    {"missing keys", "", [](SettingsValues*) {}},
    {"Port=0", Device("Port=0"), [](SettingsValues* v) { v->port = 9761; }},
    {"Port=-5", Device("Port=-5"), [](SettingsValues* v) { v->port = 9761; }},
    {"Port=65535", Device("Port=65535"), [](SettingsValues* v) { v->port = 9761; }},
    {"Port=1", Device("Port=1"), [](SettingsValues* v) { v->port = 1; }},
    {"Port=65534", Device("Port=65534"), [](SettingsValues* v) { v->port = 65534; }},
    {"Port=abc keeps memory", Device("Port=abc"), [](SettingsValues*) {}},
    {"Port=0x10", Device("Port=0x10"), [](SettingsValues* v) { v->port = 16; }},
    {"Port=$10", Device("Port=$10"), [](SettingsValues* v) { v->port = 16; }},
    {"Address= empty", Device("Address="), [](SettingsValues* v) { v->address = ""; }},
    {"Address quoted", Device("Address = \" io \" "),
     [](SettingsValues* v) { v->address = " io "; }},
    {"Address cut", Device("Address=" + std::string(4000, 'h')),
     [](SettingsValues* v) { v->address = std::string(2047, 'h'); }},
    {"AppWidth=100", FrmMain("AppWidth=100"), [](SettingsValues* v) { v->width = 250; }},
    {"AppWidth=250 kept", FrmMain("AppWidth=250"), [](SettingsValues* v) { v->width = 250; }},
    {"AppWidth=screen+20 kept, X pulled in", FrmMain("AppWidth=1940"),
     [](SettingsValues* v) {
       // 1940 is exactly 1920 + 20 and passes. The default X of 30 is then pulled to 1920 - 1940 =
       // -20, which is not raised to 0 again: the pull-in has the last word.
       v->width = 1940;
       v->positionX = -20;
     }},
    {"AppWidth above screen+20", FrmMain("AppWidth=1941"),
     [](SettingsValues* v) { v->width = 250; }},
    {"AppHeight=150", FrmMain("AppHeight=150"), [](SettingsValues* v) { v->height = 200; }},
    {"AppHeight above screen+20", FrmMain("AppHeight=1101"),
     [](SettingsValues* v) { v->height = 200; }},
    {"AppPositionX=-10", FrmMain("AppPositionX=-10"), [](SettingsValues* v) { v->positionX = 0; }},
    {"AppPositionY=-10", FrmMain("AppPositionY=-10"), [](SettingsValues* v) { v->positionY = 0; }},
    {"800 pixels: AppWidth=400 AppPositionX=500", FrmMain("AppWidth=400\r\nAppPositionX=500"),
     [](SettingsValues* v) {
       v->width = 400;
       // 500 + 400 passes the right edge at 800, so X becomes 800 - 400.
       v->positionX = 400;
     },
     800, 600},
    {"600 pixels: AppHeight=300 AppPositionY=700", FrmMain("AppHeight=300\r\nAppPositionY=700"),
     [](SettingsValues* v) {
       v->height = 300;
       v->positionY = 300;
     },
     800, 600},
    {"huge position does not overflow",
     FrmMain("AppPositionX=2147483647\r\nAppPositionY=$7FFFFFFF"),
     [](SettingsValues* v) {
       // Adding the width of 350 to 2147483647 would overflow 32 bits, so this case holds the
       // check to arithmetic that does not wrap. The results are 1570 and 780.
       v->positionX = 1920 - 350;
       v->positionY = 1080 - 300;
     }},
    {"screen smaller than the window", FrmMain("AppPositionX=5"),
     [](SettingsValues* v) {
       // The upper limit here is 100 + 20 = 120, so even the defaults 350 and 300 are out of range
       // and fall to the minimums, although these are above the limit too. The positions follow
       // from those sizes: -150 and -100.
       v->width = 250;
       v->height = 200;
       v->positionX = 100 - 250;
       v->positionY = 100 - 200;
     },
     100, 100},
    {"Maximized=2", FrmMain("Maximized=2"), [](SettingsValues* v) { v->maximized = true; }},
    {"AlwaysOnTop=-1", FrmMain("AlwaysOnTop=-1"), [](SettingsValues* v) { v->alwaysOnTop = true; }},
    {"booleans that are no numbers", FrmMain("Maximized=yes\r\nAlwaysOnTop=true"),
     [](SettingsValues*) {}},
    {"all ten keys, LF, odd case and blanks",
     "[FRMMAIN]\n appwidth = 400 \nAPPHEIGHT=0x190\nAppPositionX=+10\nAppPositionY=$14\n"
     "maximized=1\nAlwaysOnTop=0\n[device]\naddress=127.0.0.1\nport= 9000\n"
     "[logging]\nLogToFile=1\nMaxUiLogLines=-1\n",
     [](SettingsValues* v) { *v = {400, 400, 10, 20, true, false, "127.0.0.1", 9000, true, -1}; }},
    {"byte-order mark", "\xEF\xBB\xBF" + Device("Port=77"),
     [](SettingsValues* v) { v->port = 77; }},
    {"duplicate keys: the first counts", Device("Port=77\r\nPort=78"),
     [](SettingsValues* v) { v->port = 77; }},
    {"duplicate sections: the first counts", Device("Address=a") + Device("Port=78"),
     [](SettingsValues* v) { v->address = "a"; }},
    {"commented-out keys", Device(";Port=77\r\n; Address=x"), [](SettingsValues*) {}},
    {"keys in the wrong section", "[Logging]\r\nPort=77\r\nAppWidth=400\r\n",
     [](SettingsValues*) {}},
    {"every key with a word",
     FrmMain("AppWidth=x\r\nAppHeight=x\r\nAppPositionX=x\r\nAppPositionY=x"
             "\r\nMaximized=x\r\nAlwaysOnTop=x") +
         Device("Port=x") + "[Logging]\r\nLogToFile=x\r\nMaxUiLogLines=x\r\n",
     [](SettingsValues*) {}},
    {"every key empty",
     FrmMain("AppWidth=\r\nAppHeight=\r\nAppPositionX=\r\nAppPositionY="
             "\r\nMaximized=\r\nAlwaysOnTop=") +
         Device("Port=") + "[Logging]\r\nLogToFile=\r\nMaxUiLogLines=\r\n",
     [](SettingsValues*) {}},
    {"every key out of 32 bits",
     FrmMain("AppWidth=4294967296\r\nAppHeight=-2147483649\r\nAppPositionX=0x1FFFFFFFF\r\n"
             "Maximized=99999999999") +
         Device("Port=$100000000") + "[Logging]\r\nMaxUiLogLines=2147483648\r\n",
     [](SettingsValues*) {}},
    {"every key with a long hex number",
     FrmMain("AppWidth=$1F4\r\nAppHeight=0x12C\r\nAppPositionX=0x0A\r\nAppPositionY=$0b\r\n"
             "Maximized=$0\r\nAlwaysOnTop=0x1") +
         Device("Address=$10\r\nPort=0x2621") +
         "[Logging]\r\nLogToFile=$1\r\nMaxUiLogLines=$FFFFFFFF\r\n",
     [](SettingsValues* v) { *v = {500, 300, 10, 11, false, true, "$10", 9761, true, -1}; }},
};

TEST(SettingsRead, KeysDefaultsAndChecks) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    // A fresh object for each case, since values left by the last one would otherwise pass for
    // kept memory.
    Settings settings{};
    Assign(MemoryBefore(), &settings);
    EXPECT_TRUE(settings.Read(path, c.screenWidth, c.screenHeight));
    SettingsValues expected = Defaults();
    c.expect(&expected);
    EXPECT_EQ(ValuesOf(settings), expected);
  }
}

// expected lists the entries in the order Read reports them, as key, text in the file, value used
// instead and reason. An empty list means that nothing may be reported.
struct ReplacedCase {
  const char* name;
  std::string file;
  std::vector<ReplacedValue> expected;
  int32_t screenWidth = 1920;
  int32_t screenHeight = 1080;
};

// A key gets one entry even when two reasons apply: AppWidth=wide on a 100-pixel screen falls to
// the default 350 and on to 250, and is listed as no number.
const char kNotANumber[] = "not a whole number";
const char kOutOfRange[] = "out of range";
const char kOffScreen[] = "off the screen";

// MemoryBefore() holds port 4321.
const ReplacedCase kReplaced[] = {
    {"a comment after the port",
     Device("Port=10001 ; module port"),
     {{"Port", "10001 ; module port", "4321", kNotANumber}}},
    {"Port=0", Device("Port=0"), {{"Port", "0", "9761", kOutOfRange}}},
    {"Port=65535", Device("Port=65535"), {{"Port", "65535", "9761", kOutOfRange}}},
    {"Port empty", Device("Port="), {{"Port", "", "4321", kNotANumber}}},
    {"AppWidth=100", FrmMain("AppWidth=100"), {{"AppWidth", "100", "250", kOutOfRange}}},
    {"AppHeight above the screen",
     FrmMain("AppHeight=1101"),
     {{"AppHeight", "1101", "200", kOutOfRange}}},
    {"a word, and its default out of range too",
     FrmMain("AppWidth=wide"),
     {{"AppWidth", "wide", "250", kNotANumber}},
     100,
     100},
    {"AppPositionX=-10", FrmMain("AppPositionX=-10"), {{"AppPositionX", "-10", "0", kOffScreen}}},
    {"800 pixels: AppWidth=400 AppPositionX=500",
     FrmMain("AppWidth=400\r\nAppPositionX=500"),
     {{"AppPositionX", "500", "400", kOffScreen}},
     800,
     600},
    {"booleans that are words",
     FrmMain("Maximized=yes\r\nAlwaysOnTop=\"1\"") +
         "[Logging]\r\nLogToFile=on\r\nMaxUiLogLines=all\r\n",
     {{"Maximized", "yes", "0", kNotANumber},
      {"LogToFile", "on", "0", kNotANumber},
      {"MaxUiLogLines", "all", "1000", kNotANumber}}},
    {"an address longer than the buffer",
     Device("Address=" + std::string(3000, 'h')),
     {{"Address", std::string(3000, 'h'), "its first 2047 bytes", "longer than the buffer"}}},
    // Used as they stand, in another form or meaning.
    {"forms that are used", Device("Port= 0x10 \r\nAddress=") + FrmMain("Maximized=2"), {}},
    {"missing keys are no replaced values", "", {}},
    {"a missing size brought into range", "", {}, 100, 100},
};

// A value is listed when the file's text was not used, not whenever the result differs from it in
// form: 0x10 and Maximized=2 stay unlisted, and so does a default that the screen size moved. The
// text is the raw value, so in "Port=10001 ; module port" the part after the blank belongs to it
// and makes it no number.
TEST(SettingsRead, ListsTheValuesNotUsedAsTheyStand) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  for (const ReplacedCase& c : kReplaced) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    Settings settings{};
    Assign(MemoryBefore(), &settings);
    const SettingsResult result = settings.Read(path, c.screenWidth, c.screenHeight);
    // A replaced value is no failure; the result still counts as success.
    EXPECT_TRUE(result);
    // ASSERT, because the loop indexes result.replaced by the expected count.
    ASSERT_EQ(result.replaced.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const ReplacedValue& got = result.replaced[i];
      const ReplacedValue& want = c.expected[i];
      EXPECT_EQ(got.key, want.key);
      EXPECT_EQ(got.value, want.value);
      EXPECT_EQ(got.used, want.used);
      // reason is a C string, so it is compared by content and not by pointer.
      EXPECT_STREQ(got.reason, want.reason);
    }
  }
}

TEST(SettingsRead, MissingFileReadsEveryDefaultAndWriteCreatesAllTenKeys) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  Settings settings{};
  EXPECT_TRUE(settings.Read(path, 1920, 1080));
  // With nothing assigned beforehand, the address and port are those a new Settings holds, which
  // equal the defaults of SettingsValues.
  EXPECT_EQ(ValuesOf(settings), SettingsValues());
  EXPECT_EQ(ReadBytes(path), "<missing>");
  EXPECT_TRUE(settings.Write(path));
  EXPECT_EQ(ReadBytes(path), CfgText(SettingsValues()));
  // Write puts the new contents under ReplacementPath first, and that file must be gone once the
  // write succeeded.
  EXPECT_FALSE(fs::exists(ReplacementPath(path)));
}

TEST(SettingsRead, TakesThePrimaryScreenSize) {
  // The native seam's screen is 1920 x 1080; on Windows the real one, which
  // fits a 250-pixel window at least.
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  // 250 is the smallest width that passes, and 100000 lies beyond the screen, so X has to be
  // pulled in. At 1920 pixels it becomes 1670.
  WriteBytes(path, FrmMain("AppWidth=250\r\nAppPositionX=100000"));
  Settings settings{};
  EXPECT_TRUE(settings.Read(path));
  EXPECT_EQ(settings.frmMain.width, 250);
  // Bounds instead of an exact value, as the screen width differs between machines.
  EXPECT_GE(settings.frmMain.positionX, 0);
  EXPECT_LT(settings.frmMain.positionX, 100000);
}

TEST(SettingsWrite, WritesMembersUncheckedInPlaceOfTheOldValues) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  // The file mixes a foreign section, a foreign key, comments and bare LF. Write keeps the first
  // three in place, turns line ends into CRLF, replaces values where their keys stand and adds
  // missing keys at the end of their section, ahead of the blank line and the comment that lead to
  // the next. The missing [Logging] goes to the end of the file.
  WriteBytes(path,
             "; hand-written\n[Other]\nKey=Value\n[frmMain]\nMaximized=2\nCustom=x\n\n"
             "; device below\n[Device]\nPort=80\n");
  Settings settings{};
  ASSERT_TRUE(settings.Read(path, 1920, 1080));
  EXPECT_TRUE(settings.frmMain.maximized);
  settings.frmMain.width = 5;  // written as it stands: no check on writing
  // Blanks at the ends would be lost on the next read, so the expected text has the address in
  // quotes.
  settings._device.address = " spaced ";
  ASSERT_TRUE(settings.Write(path));
  EXPECT_EQ(ReadBytes(path),
            "; hand-written\r\n[Other]\r\nKey=Value\r\n"
            "[frmMain]\r\nMaximized=1\r\nCustom=x\r\nAppWidth=5\r\nAppHeight=300\r\n"
            "AppPositionX=30\r\nAppPositionY=30\r\nAlwaysOnTop=0\r\n\r\n"
            "; device below\r\n[Device]\r\nPort=80\r\nAddress=\" spaced \"\r\n\r\n"
            "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n");
  Settings again{};
  ASSERT_TRUE(again.Read(path, 1920, 1080));
  EXPECT_EQ(again._device.address, " spaced ");
  // The 5 on disk meets the range check now and is raised to the minimum.
  EXPECT_EQ(again.frmMain.width, 250);
}

TEST(SettingsWrite, NeverReadSettingsWriteZeroWindowKeys) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  // No read is needed when no file exists. The window values of a new Settings are zero; 350, 300
  // and 30 come from Read.
  Settings settings{};
  EXPECT_TRUE(settings.Write(path));
  EXPECT_EQ(ReadBytes(path), CfgText(NeverReadValues()));
}

TEST(SettingsWrite, LeavesAnExistingFileThatItHasNotRead) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  WriteBytes(path, kOld);
  Settings settings{};
  // The values in memory differ from kOld, so a write that went through would show in the bytes.
  Assign(MemoryBefore(), &settings);
  SettingsResult written = settings.Write(path);
  EXPECT_FALSE(written);
  EXPECT_EQ(written.failure, "it was not read, so it is left as it is");
  EXPECT_EQ(ReadBytes(path), kOld);
  // Read, it is written: the keys it did not hold are added.
  ASSERT_TRUE(settings.Read(path, 1920, 1080));
  EXPECT_TRUE(settings.Write(path));
  // [frmMain] is missing in kOld, so it follows the old text after a blank line, with the default
  // width that Read put in memory.
  EXPECT_NE(ReadBytes(path).find("; keep me\r\n\r\n[frmMain]\r\nAppWidth=350\r\n"),
            std::string::npos)
      << ReadBytes(path);
  // A failed read counts as none.
  WriteBytes(path, kOld);
  // The file is moved aside and a folder takes its place, so that Read fails; then the unchanged
  // file comes back. The failure has to cancel the earlier successful read, or Write would go
  // through here.
  fs::rename(path, path + ".away");
  fs::create_directory(path);
  EXPECT_FALSE(settings.Read(path, 1920, 1080));
  fs::remove(path);
  fs::rename(path + ".away", path);
  EXPECT_FALSE(settings.Write(path));
  EXPECT_EQ(ReadBytes(path), kOld);
}

TEST(SettingsPath, EmptyPathReadsDefaultsAndWritesNothing) {
  const fs::path here = fs::current_path();
  // An empty path could end up as a file in the current folder. Counting the entries before and
  // after shows such a file whatever its name.
  auto count = [&here] {
    std::error_code error;
    return std::distance(fs::directory_iterator(here, error), fs::directory_iterator());
  };
  const auto before = count();
  Settings settings{};
  Assign(MemoryBefore(), &settings);
  EXPECT_TRUE(settings.Read("", 1920, 1080));
  EXPECT_EQ(ValuesOf(settings), Defaults());
  EXPECT_FALSE(settings.Write(""));
  EXPECT_EQ(count(), before);
}

// Bad files: whatever stands in them, a read never fails hard, gives each
// key it cannot use its default, and a write afterwards round-trips.
std::string RandomBytes(size_t size, unsigned seed) {
  // The fixed seed gives the same bytes in each run, so a failing case can be repeated.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string RandomLines(size_t size, unsigned seed) {
  const char* const pieces[] = {"[",
                                "]",
                                "=",
                                ";",
                                "\r\n",
                                "\n",
                                "\"",
                                " ",
                                "0x",
                                "$",
                                "-",
                                "9",
                                "frmMain",
                                "Device",
                                "Port",
                                "Address",
                                "AppWidth",
                                "Logging",
                                "\xEF\xBB\xBF",
                                "\0"};
  std::mt19937 random(seed);
  std::string text;
  // The last piece goes in whole, so the text may run a few bytes past size.
  while (text.size() < size) {
    const char* piece = pieces[random() % (sizeof pieces / sizeof pieces[0])];
    // As a C string the "\0" piece is empty and would add nothing, so a zero byte is added by its
    // length instead.
    text += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
  }
  return text;
}

struct BadFileCase {
  const char* name;
  std::string file;
  bool defaults;  // every key at its default; else only no crash and a round trip
};

// defaults is true where no usable key is found: a key needs a closed section header before it, so
// the unterminated headers and the keys without sections count for nothing. It is false where a
// valid port is read, and for the random lines, whose outcome is left open.
const BadFileCase kBadFiles[] = {
    {"binary junk", RandomBytes(4096, 1), true},
    {"binary junk with zero bytes", std::string(1000, '\0'), true},
    {"one 1 MB line", std::string(1 << 20, 'x'), true},
    {"one 1 MB value", Device("Port=7\r\nAddress=" + std::string(1 << 20, 'y')), false},
    {"1 MB of random lines", RandomLines(1 << 20, 2), false},
    {"1 MB of random bytes", RandomBytes(1 << 20, 3), true},
    {"only section headers", "[frmMain]\n[Device]\n[Logging]\n", true},
    {"unterminated headers", "[frmMain\nAppWidth=400\n[Device\nPort=80\n", true},
    {"only comments", ";[Device]\n;Port=80\n", true},
    {"keys without sections", "AppWidth=400\nPort=80\nAddress=x\n", true},
    {"a thousand duplicate sections",
     [] {
       // The ports run from 1 to 1000 and are valid, and the first section counts, so the port
       // becomes 1 instead of staying 4321.
       std::string text;
       for (int i = 0; i < 1000; ++i) text += "[Device]\nPort=" + std::to_string(i + 1) + "\n";
       return text;
     }(),
     false},
    {"a thousand duplicate keys",
     "[Device]\n" +
         [] {
           std::string text;
           // The ports run from 100 to 1099, and the first of them is the one read.
           for (int i = 0; i < 1000; ++i) text += "Port=" + std::to_string(i + 100) + "\n";
           return text;
         }(),
     false},
};

TEST(SettingsBadFiles, ReadAsDefaultsAndSurviveAWrite) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  for (const BadFileCase& c : kBadFiles) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    Settings settings{};
    Assign(MemoryBefore(), &settings);
    EXPECT_TRUE(settings.Read(path, 1920, 1080));
    if (c.defaults) {
      EXPECT_EQ(ValuesOf(settings), Defaults());
    }
    ASSERT_TRUE(settings.Write(path));
    // again starts with the built-in address and port, so the values from MemoryBefore() can reach
    // it just through the file.
    Settings again{};
    EXPECT_TRUE(again.Read(path, 1920, 1080));
    EXPECT_EQ(ValuesOf(again), ValuesOf(settings));
    // A second write finds its own keys and changes nothing.
    const std::string written = ReadBytes(path);
    ASSERT_TRUE(again.Write(path));
    EXPECT_EQ(ReadBytes(path), written);
  }
}

// Places a write must refuse, root or not. Each gives the settings path.
struct RefusedCase {
  // prepare runs first and returns the path to use; refuses then looks at the place that it made.
  const char* name;
  std::function<std::string(const ScratchFolder&)> prepare;
  // When the place may not refuse after all (root, or no such permission on
  // this system), the case is skipped, not failed.
  std::function<bool(const ScratchFolder&)> refuses;
  bool readsOld;  // the old file can still be read
};

// For places whose refusal does not depend on the user's rights.
bool Always(const ScratchFolder&) {
  return true;
}

// Whether a file can still be made in folder.
bool CanCreateIn(const fs::path& folder) {
  // WriteBytes reports no failure, so the file itself is looked for. It is removed again, which
  // keeps it out of the later Snapshot.
  const std::string probe = (folder / "probe").string();
  WriteBytes(probe, "x");
  std::error_code error;
  bool made = fs::exists(probe, error);
  fs::remove(probe, error);
  return made;
}

const RefusedCase kRefused[] = {
    {"a folder in place of the file",
     [](const ScratchFolder& f) {
       fs::create_directory(f.Path() / "plugin.cfg");
       return f.File("plugin.cfg");
     },
     Always, false},
    {"the folder does not exist", [](const ScratchFolder& f) { return f.File("gone/plugin.cfg"); },
     Always, false},
    {"a folder where the new file goes",
     [](const ScratchFolder& f) {
       WriteBytes(f.File("plugin.cfg"), kOld);
       // The settings file is readable, but its replacement cannot be made while a folder has that
       // name.
       fs::create_directory(ReplacementPath(f.File("plugin.cfg")));
       return f.File("plugin.cfg");
     },
     Always, true},
    {"a file on the folder's path",
     [](const ScratchFolder& f) {
       // plain is a file, so no path can lead through it.
       WriteBytes(f.File("plain"), kOld);
       return f.File("plain/plugin.cfg");
     },
     Always, false},
    {"a file too large to be a settings file",
     [](const ScratchFolder& f) {
       // The device text plus kMaxFileContents bytes is over the limit by the length of that text.
       // Its Port=7 must not be used: the test expects 4321 to stay.
       WriteBytes(f.File("plugin.cfg"), Device("Port=7") + std::string(kMaxFileContents, ';'));
       return f.File("plugin.cfg");
     },
     Always, false},
    {"a read-only folder",
     [](const ScratchFolder& f) {
       fs::create_directory(f.Path() / "locked");
       // The file has to be made before the folder is locked. Execute permission stays, as the old
       // file could not be opened through the folder without it.
       WriteBytes(f.File("locked/plugin.cfg"), kOld);
       fs::permissions(f.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       return f.File("locked/plugin.cfg");
     },
     [](const ScratchFolder& f) { return !CanCreateIn(f.Path() / "locked"); }, true},
    {"a read-only file, for root too",
     [](const ScratchFolder& f) {
       WriteBytes(f.File("plugin.cfg"), kOld);
       // Root is not held back by permission bits, and on POSIX systems a rename over a file asks
       // for rights on the folder and not on the file. The refusal therefore has to come from
       // Write heeding the mark itself.
       fs::permissions(f.Path() / "plugin.cfg",
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return f.File("plugin.cfg");
     },
     Always, true},
    {"a file without read permission",
     [](const ScratchFolder& f) {
       WriteBytes(f.File("plugin.cfg"), kOld);
       // Root can still read it; ReadBytes then returns the contents and the case is skipped.
       fs::permissions(f.Path() / "plugin.cfg", fs::perms::none);
       return f.File("plugin.cfg");
     },
     [](const ScratchFolder& f) { return ReadBytes(f.File("plugin.cfg")) == "<missing>"; }, false},
};

// The tree under folder, paths with contents and the read-only mark.
std::string Snapshot(const fs::path& folder) {
  std::string all;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::perms perms = it->status().permissions();
    // The mark is part of the text, so a write that fails but clears it is caught as well.
    if ((perms & fs::perms::owner_write) == fs::perms::none) all += "(read-only) ";
    all += it->path().string() + (it->is_directory() ? "/" : "=" + ReadBytes(it->path().string()));
    all += "\n";
  }
  return all;
}

TEST(SettingsRefused, ReadGivesDefaultsAndWriteFailsLeavingEverythingAsItWas) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    // A new folder for each case; its destructor restores the permissions that prepare took away,
    // also on continue.
    ScratchFolder folder;
    const std::string path = c.prepare(folder);
    if (!c.refuses(folder)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": not refused for this user\n";
      continue;
    }
    Settings settings{};
    Assign(MemoryBefore(), &settings);
    // The result is not checked here, as it differs between cases: a folder in place of the file
    // fails, a readable old file does not. The values are checked in both.
    settings.Read(path, 1920, 1080);
    SettingsValues expected = Defaults();
    if (c.readsOld) {
      expected.address = "old-module";
      expected.port = 1234;
    }
    EXPECT_EQ(ValuesOf(settings), expected);
    // Taken after Read, so that a difference points to Write.
    const std::string before = Snapshot(folder.Path());
    // A changed address makes sure that a write going through would alter the file.
    settings._device.address = "new-module";
    const SettingsResult written = settings.Write(path);
    EXPECT_FALSE(written);
    EXPECT_FALSE(written.failure.empty());
    // Covers the old file and a replacement left behind alike.
    EXPECT_EQ(Snapshot(folder.Path()), before);
  }
}

TEST(SettingsRefused, ReadOfAFolderReportsFailure) {
  ScratchFolder folder;
  fs::create_directory(folder.Path() / "plugin.cfg");
  Settings settings{};
  const SettingsResult read = settings.Read(folder.File("plugin.cfg"), 1920, 1080);
  EXPECT_FALSE(read);
  EXPECT_FALSE(read.failure.empty());
  // A failed read still fills in the window and log defaults; the device keeps what a new Settings
  // holds.
  EXPECT_EQ(ValuesOf(settings), SettingsValues());
}

}  // namespace
