// The INI class beside the system's own profile functions
// (GetPrivateProfileStringA / WritePrivateProfileStringA): files generated
// from a fixed seed plus hand-picked ones, read and written by both. Runs
// only in the cross build, under Wine or on Windows.
//
// Deliberate differences, kept out of the generated cases:
// - Lines starting with ';' are comments; the profile functions take such a
//   line with '=' as a key named ";...".
// - Untouched lines are written back verbatim (blanks, case, comments, line
//   order); the profile functions rewrite the whole file in their own form.
// - The file is replaced in one step (a new file renamed over it).
// - A value with blanks at its ends or its own enclosing quotes is written in
//   double quotes, so that it reads back as written; the profile functions
//   write it bare and lose the blanks.
// Kept out of the cases and not compared here: lines without '=', section
// headers without ']' or with more than one, zero bytes, characters beyond
// Windows-1252 (the system converts them best-fit, the POSIX model to '?').
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "tests/settings/settings_files.h"

namespace {

std::string Profile(const std::string& path, const char* section, const char* key) {
  char buffer[kIniValueBuffer];
  GetPrivateProfileStringA(section, key, "<default>", buffer, sizeof buffer, path.c_str());
  return buffer;
}

const char* const kSections[] = {"S", "s", "T", "Device"};
const char* const kKeys[] = {"K", "k", "Key", "X", "Port"};
const char* const kValues[] = {"v",   "v w", "\"q\"",   "'q'",        "'",    "\"",    "a=b",
                               "",    "10",  "caf\xE9", "\x80\xFF",   "'a\"", "x\x1A", ";c",
                               "[x]", "\t1", " 2 ",     "'10.0.0.1'", "\"\"", "''"};
const char* const kLineEnds[] = {"\r\n", "\n", "\r\n", "\x1A\r\n"};

// One file of random lines in ANSI, from pieces the INI class and the profile
// functions must read alike.
std::string RandomFile(std::mt19937& random) {
  auto pick = [&random](const auto& list) {
    return std::string(list[random() % (sizeof list / sizeof list[0])]);
  };
  std::string text;
  const int lines = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < lines; ++i) {
    switch (random() % 6) {
      case 0:
        text += (random() % 2 ? " [" : "[") + pick(kSections) + (random() % 2 ? "]" : " ] ");
        break;
      case 1:
        text += "; " + pick(kKeys) + "=" + pick(kValues);
        break;
      case 2:
        text += random() % 2 ? "" : " \x1A";
        break;
      default: {
        const std::string blank = random() % 3 ? "" : random() % 2 ? " " : "\x1A";
        text += blank + pick(kKeys) + blank + "=" + blank + pick(kValues) + blank;
      }
    }
    text += pick(kLineEnds);
  }
  return text;
}

// The file's text in one of the four encodings: 0 ANSI, 1 UTF-8, 2 UTF-16
// LE, 3 UTF-16 BE, each but ANSI with its byte-order mark.
std::string Encoded(const std::string& ansi, int encoding) {
  if (encoding == 0) return ansi;
  std::wstring wide(ansi.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                  static_cast<int>(wide.size())));
  if (encoding == 1) {
    std::string utf8(wide.size() * 3, '\0');
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                    &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr));
    return "\xEF\xBB\xBF" + utf8;
  }
  std::string bytes = encoding == 2 ? "\xFF\xFE" : "\xFE\xFF";
  for (wchar_t unit : wide) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += encoding == 2 ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

// What both sides read from path, for every section and key asked.
std::string AllReads(const std::string& path, const IniFile* ini) {
  std::string all;
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      all += std::string(section) + "/" + key + "=" +
             (ini ? ini->ReadString(section, key, "<default>") : Profile(path, section, key)) +
             "\n";
    }
  }
  return all;
}

struct Case {
  std::string file;  // already encoded
  std::vector<Write> writes;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"[Device]\r\nAddress='10.0.0.1'\r\n", {}},
      {"[S]\r\nK=1\x1A\r\n\x1A", {{"S", "K", "2"}}},
      {"\x1A[S]\r\n\x1AK=v\r\n", {{"S", "K", "w"}}},
      {Encoded("[S]\r\nK=caf\xE9\r\n", 2), {{"S", "K", "\xE9t\xE9"}, {"T", "Key", "x"}}},
      {Encoded("[S]\r\nK=\x80\r\n", 3), {{"S", "X", "\x80"}}},
      {Encoded("[S]\r\nK=caf\xE9\r\n", 1), {{"S", "K", "\xFF"}}},
  };
  std::mt19937 random(20240611);
  for (int i = 0; i < 300; ++i) {
    Case c{Encoded(RandomFile(random), random() % 4 == 0 ? static_cast<int>(random() % 4) : 0), {}};
    // Values that read back as written on both sides (no blanks at the
    // ends, no enclosing quotes of their own).
    const char* const writable[] = {"v", "v w", "a=b", "", "10", "caf\xE9", "'a\"", ";c", "[x]"};
    const int writes = static_cast<int>(random() % 3);
    for (int w = 0; w < writes; ++w) {
      c.writes.push_back({kSections[random() % 4], kKeys[random() % 5], writable[random() % 9]});
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(IniFileAgainstProfileFunctions, ReadsAndWriteBacksAgree) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases are written for Windows-1252";
  ScratchFolder folder;
  int index = 0;
  int writes = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE("case " + std::to_string(index) + ", file \"" + c.file + "\"");
    // A fresh name for each file: the profile functions cache files by name.
    const std::string ours = folder.File("ours" + std::to_string(index) + ".ini");
    const std::string theirs = folder.File("theirs" + std::to_string(index) + ".ini");
    ++index;
    WriteBytes(ours, c.file);
    WriteBytes(theirs, c.file);
    IniFile ini(ours);
    ASSERT_EQ(AllReads(ours, &ini), AllReads(theirs, nullptr));
    for (const Write& w : c.writes) {
      ini.WriteString(w.section, w.key, w.value);
      ASSERT_TRUE(WritePrivateProfileStringA(w.section, w.key, w.value, theirs.c_str()));
      ++writes;
    }
    if (c.writes.empty()) continue;
    ini.UpdateFile();
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, theirs.c_str());  // flush
    EXPECT_EQ(AllReads(ours, nullptr), AllReads(theirs, nullptr));
    EXPECT_EQ(AllReads(ours, &ini), AllReads(theirs, nullptr));
  }
  std::cout << "[ figure   ] " << index << " files, " << writes << " writes\n";
}

}  // namespace
