/*
 * Checks the parsing and rewriting of INI text in memory, with no file on disk. Tables of cases
 * hold inputs and expected results; a loop in the matching test feeds each row through
 * ParseIniInteger or through IniFile::FromText and its Read and Write methods, and SCOPED_TRACE
 * names the row that fails. Writes are judged by the whole of Text(), or by parsing Text() again,
 * so that both the bytes and their meaning are covered. The tests share only constant tables and
 * do not depend on their order.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/settings/settings_files.h"

namespace {

// In rows with ok false the value is not compared: the test then expects the output variable to be
// left alone.
struct IntegerCase {
  const char* text;
  bool ok;
  int32_t value;
};

// Decimal numbers must fit int32_t, while hex numbers may use all 32 bits and wrap to negative:
// $FFFFFFFF is -1 and 0x80000000 is INT32_MIN, but 0x100000000 is refused. Leading zeros do not
// count towards the size. Blanks are accepted before the number only, and a sign may precede the
// hex prefix but not follow it.
const IntegerCase kIntegers[] = {
    {"0", true, 0},
    {"42", true, 42},
    {"+42", true, 42},
    {"-42", true, -42},
    {"   7", true, 7},
    {"\t-7", true, -7},
    {"0x10", true, 16},
    {"0X1f", true, 31},
    {"$10", true, 16},
    {"$ff", true, 255},
    {"-0x10", true, -16},
    {"-$10", true, -16},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, INT32_MIN},
    {"$7FFFFFFF", true, 2147483647},
    {"$FFFFFFFF", true, -1},
    {"0x80000000", true, INT32_MIN},
    {"000000000000000000000012", true, 12},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"99999999999999999999999", false, 0},
    {"0x100000000", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"-", false, 0},
    {"+-1", false, 0},
    {"0x", false, 0},
    {"$", false, 0},
    {"x10", false, 0},
    {"12abc", false, 0},
    {"12 ", false, 0},
    {"1 2", false, 0},
    {"- 1", false, 0},
    {"0x1g", false, 0},
    {"1e3", false, 0},
    {"1.5", false, 0},
    {"abc", false, 0},
    {"$-1", false, 0},
};

TEST(IniInteger, DecimalHexSignAndBlanksElseNothing) {
  for (const IntegerCase& c : kIntegers) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // A number that no row expects, so a failed parse that stored something, even 0, would show.
    int32_t value = 12345;
    EXPECT_EQ(ParseIniInteger(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345);
  }
}

struct StringCase {
  const char* name;
  // A std::string rather than a const char*, because some rows contain zero bytes.
  std::string file;
  const char* section;
  const char* key;
  const char* expected;  // "<default>" when the fallback comes back
};

const std::string kLong(3000, 'a');

// Rows with a zero byte pass their length too, since the literal alone would be cut there: the one
// with "ab\0cd" is 12 bytes long. Blanks are trimmed before the quotes come off, so blanks inside
// the quotes survive. Only the first section of a name is searched: a K in a second [S] is not
// found.
const StringCase kStrings[] = {
    {"plain", "[S]\nK=v\n", "S", "K", "v"},
    {"names ignore case", "[sEcTiOn]\nkEY=v\n", "SECTION", "key", "v"},
    {"blanks around key and value", "[S]\n \t K \t= \t v w \t\n", "S", "K", "v w"},
    {"blanks inside the brackets", "  [ S ]  \nK=v\n", "S", "K", "v"},
    {"one pair of quotes taken off", "[S]\nK= \"  v  \" \n", "S", "K", "  v  "},
    {"only one pair", "[S]\nK=\"\"v\"\"\n", "S", "K", "\"v\""},
    {"single quotes taken off", "[S]\nK='10.0.0.1'\n", "S", "K", "10.0.0.1"},
    {"mixed quotes stay", "[S]\nK='v\"\n", "S", "K", "'v\""},
    {"a lone single quote", "[S]\nK='\n", "S", "K", "'"},
    {"Ctrl-Z is a blank", "[S]\x1A\n\x1AK\x1A=\x1Av\x1A\n", "S", "K", "v"},
    {"a key behind Ctrl-Z", "\x1A[S]\n\x1A\x1AK=v\n", "S", "K", "v"},
    {"a lone quote stays", "[S]\nK=\"v\n", "S", "K", "\"v"},
    {"a single quote character", "[S]\nK=\"\n", "S", "K", "\""},
    {"empty value", "[S]\nK=\n", "S", "K", ""},
    {"empty quoted value", "[S]\nK=\"\"\n", "S", "K", ""},
    {"value keeps further =", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"CRLF", "[S]\r\nK=v\r\n", "S", "K", "v"},
    {"no line end at the end", "[S]\nK=v", "S", "K", "v"},
    {"byte-order mark", "\xEF\xBB\xBF[S]\r\nK=v\r\n", "S", "K", "v"},
    {"first of duplicate keys", "[S]\nK=1\nK=2\n", "S", "K", "1"},
    {"first of duplicate sections", "[S]\nA=1\n[S]\nK=2\n", "S", "K", "<default>"},
    {"comment is no key", "[S]\n;K=1\n  ; K=2\n", "S", "K", "<default>"},
    {"comment-looking value is a value", "[S]\nK=;v\n", "S", "K", ";v"},
    {"key before any section", "K=1\n[S]\n", "S", "K", "<default>"},
    {"key of another section", "[T]\nK=1\n[S]\n", "S", "K", "<default>"},
    {"section missing", "[T]\nK=1\n", "S", "K", "<default>"},
    {"header without ] is no header", "[S\nK=1\n", "S", "K", "<default>"},
    {"text after ] ignored", "[S] ; main\nK=v\n", "S", "K", "v"},
    {"line without =", "[S]\nK\n", "S", "K", "<default>"},
    {"empty key", "[S]\n=v\n", "S", "", "<default>"},
    {"cut at a zero byte", std::string("[S]\nK=ab\0cd\n", 12), "S", "K", "ab"},
    {"zero byte in another key", std::string("[S]\nX\0=1\nK=v\n", 13), "S", "K", "v"},
    {"lone CR line ends", "[S]\rK=v\r", "S", "K", "v"},
    {"LF CR is two line ends", "[S]\n\rK=v\n\r", "S", "K", "v"},
};

TEST(IniFileRead, FindsValuesAsThePrivateProfileFunctionsDo) {
  for (const StringCase& c : kStrings) {
    SCOPED_TRACE(c.name);
    IniFile ini = IniFile::FromText(c.file);
    // The fallback is a text that no row holds as a value, which separates a missing key from an
    // empty one: "K=" gives an empty string, "K" without = gives "<default>".
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
  }
}

TEST(IniFileRead, LongValueIsCutTo2047Bytes) {
  IniFile ini = IniFile::FromText("[S]\nK=" + std::string(3000, 'a') + "b\n");
  EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(2047, 'a'));
  // The quotes come off before the cut: 2049 bytes stand after the =, and all 2047 between the
  // quotes are returned.
  IniFile exact = IniFile::FromText("[S]\nK=\"" + std::string(2047, 'c') + "\"\n");
  EXPECT_EQ(exact.ReadString("S", "K", ""), std::string(2047, 'c'));
}

TEST(IniFileRead, IntegersAndBooleansFallBackOnNonNumbers) {
  IniFile ini = IniFile::FromText(
      "[S]\nhex=$10\nquoted=\"42\"\nword=abc\nempty=\ntwo=2\nzero=0x0\nminus=-1\n");
  EXPECT_EQ(ini.ReadInteger("S", "hex", 5), 16);
  EXPECT_EQ(ini.ReadInteger("S", "quoted", 5), 42);
  EXPECT_EQ(ini.ReadInteger("S", "word", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "empty", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "missing", 5), 5);
  // 2 and -1 both count as true: the rule is non-zero, not equal to 1. The fallback is the
  // opposite of the expected answer, so the result must come from the text.
  EXPECT_TRUE(ini.ReadBool("S", "two", false));
  EXPECT_TRUE(ini.ReadBool("S", "minus", false));
  EXPECT_FALSE(ini.ReadBool("S", "zero", true));
  // Asked with both fallbacks, because a word that is no number has to return whichever one is
  // given.
  EXPECT_FALSE(ini.ReadBool("S", "word", false));
  EXPECT_TRUE(ini.ReadBool("S", "word", true));
}

TEST(IniFileWrite, KeepsEveryOtherLineAndWritesCrlf) {
  // The input mixes LF and CR LF, has a Port in two sections and twice in [device], and ends in a
  // line that is neither key, comment nor header, so a write that lands on the wrong line shows in
  // the comparison below.
  const std::string before =
      "\xEF\xBB\xBF; settings of the I/O module plugin\n"
      "[Other]\n"
      "Port=1\n"
      "\n"
      "[device]   ; the module\n"
      "  ADDRESS =  old  \n"
      "; the port below is the module's\n"
      "Port=80\n"
      "Port=81\n"
      "Extra = keep me\n"
      "\n"
      "; about the next section\r\n"
      "[frmMain]\n"
      "junk line\n";
  IniFile ini = IniFile::FromText(before);
  // [device] and ADDRESS are found without regard to case and keep their own spelling; the blanks
  // of the rewritten line go.
  ini.WriteString("Device", "Address", "new");
  // Changes the first Port of [device], the one that a read finds. Port=81 and the Port=1 of
  // [Other] stay.
  ini.WriteInteger("Device", "Port", 9761);
  // A new key goes after the section's last key line, Extra, and before the blank line and the
  // comment that introduces the next section.
  ini.WriteInteger("Device", "Timeout", 5);
  // [frmMain] has no key line yet, so the new key lands directly below the header, ahead of the
  // junk line.
  ini.WriteBool("FRMMAIN", "Maximized", true);
  // A missing section is added at the end, set off by a blank line.
  ini.WriteInteger("Logging", "MaxUiLogLines", -3);
  EXPECT_EQ(ini.Text(),
            "\xEF\xBB\xBF; settings of the I/O module plugin\r\n"
            "[Other]\r\n"
            "Port=1\r\n"
            "\r\n"
            "[device]   ; the module\r\n"
            "ADDRESS=new\r\n"
            "; the port below is the module's\r\n"
            "Port=9761\r\n"
            "Port=81\r\n"
            "Extra = keep me\r\n"
            "Timeout=5\r\n"
            "\r\n"
            "; about the next section\r\n"
            "[frmMain]\r\n"
            "Maximized=1\r\n"
            "junk line\r\n"
            "\r\n"
            "[Logging]\r\n"
            "MaxUiLogLines=-3\r\n");
}

TEST(IniFileWrite, UnchangedFileReadsBackTheSame) {
  const std::string text = "; c\r\n[A]\r\nx=1\r\n\r\n[B]\r\n  y = \" 2 \" \r\n";
  EXPECT_EQ(IniFile::FromText(text).Text(), text);
  // The lone CR ends "a", the LF ends "b" and the CR behind it ends an empty line, so four lines
  // come out, and the last gets the line end it lacked.
  EXPECT_EQ(IniFile::FromText("a\rb\n\rc").Text(), "a\r\nb\r\n\r\nc\r\n");
  EXPECT_EQ(IniFile::FromText("").Text(), "");
}

struct RoundTripCase {
  const char* name;
  std::string value;
  // Differs from value only where a line break or a zero byte cuts the value short.
  std::string readBack;
};

// Reading trims the ends and takes off one pair of quotes, so a value with blanks, Ctrl-Z or a
// matching pair of quotes at its ends comes back whole only if the writer puts a pair of its own
// around it.
const RoundTripCase kRoundTrips[] = {
    {"plain", "io-module", "io-module"},
    {"empty", "", ""},
    {"blanks at the ends", "  spaced  ", "  spaced  "},
    {"tab at the end", "x\t", "x\t"},
    {"own enclosing quotes", "\"q\"", "\"q\""},
    {"own single quotes", "'q'", "'q'"},
    {"Ctrl-Z at the end", "v\x1A", "v\x1A"},
    {"a lone quote", "\"", "\""},
    {"inner quotes", "a\"b\"c", "a\"b\"c"},
    {"semicolon and brackets", ";[x]=y", ";[x]=y"},
    {"a line break ends the value", "first\r\n[Device]\nPort=1", "first"},
    {"a zero byte ends the value", std::string("ab\0cd", 5), "ab"},
};

TEST(IniFileWrite, StringsReadBackAsWritten) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    IniFile ini = IniFile::FromText("[Device]\nPort=5\n");
    ini.WriteString("Device", "Address", c.value);
    // Parsed anew from the text, so that the value passes through its written form and not just
    // through the lines in memory.
    IniFile again = IniFile::FromText(ini.Text());
    EXPECT_EQ(again.ReadString("Device", "Address", "<default>"), c.readBack);
    EXPECT_EQ(again.ReadInteger("Device", "Port", 0), 5);
  }
}

// Files as Notepad saves them: "Unicode" (UTF-16 LE), "Unicode big endian"
// and "UTF-8" with a byte-order mark. Names and values are ANSI (1252 here).
struct EncodedCase {
  const char* name;
  std::string file;
  const char* address;  // ANSI, as read
  std::string written;  // the file after Port=7 and Address=<0xE9>-io are written
};

// In the address column U+00E9 is 0xE9 and U+20AC is 0x80, their codes in 1252; U+4E2D has none
// there and reads as '?', as does the byte 0xFF, which is no UTF-8. Lines that are not written
// keep even what cannot be decoded: the lone surrogate and the stray 0xC3 come back as they were.
const EncodedCase kEncoded[] = {
    {"UTF-16 LE", Utf16(u"; \u00FC \u4E2D\r\n[Device]\r\nAddress=caf\u00E9\r\n", false), "caf\xE9",
     Utf16(u"; \u00FC \u4E2D\r\n[Device]\r\nAddress=\u00E9-io\r\nPort=7\r\n", false)},
    {"UTF-16 BE", Utf16(u"[Device]\nAddress=\u20AC\u4E2D\n", true), "\x80?",
     Utf16(u"[Device]\r\nAddress=\u00E9-io\r\nPort=7\r\n", true)},
    {"UTF-16 with a lone surrogate in another line",
     Utf16(u"x=\xD800\r\n[Device]\r\nAddress=a\r\n", false), "a",
     Utf16(u"x=\xD800\r\n[Device]\r\nAddress=\u00E9-io\r\nPort=7\r\n", false)},
    {"UTF-16 LE empty", Utf16(u"", false), "<default>",
     Utf16(u"[Device]\r\nAddress=\u00E9-io\r\nPort=7\r\n", false)},
    {"UTF-8", "\xEF\xBB\xBF[Device]\r\nAddress=caf\xC3\xA9 \xE4\xB8\xAD\r\n", "caf\xE9 ?",
     "\xEF\xBB\xBF[Device]\r\nAddress=\xC3\xA9-io\r\nPort=7\r\n"},
    {"UTF-8 with bytes that are no UTF-8", "\xEF\xBB\xBF[Device]\r\nAddress=\xFF\r\n; \xC3\r\n",
     "?", "\xEF\xBB\xBF[Device]\r\nAddress=\xC3\xA9-io\r\nPort=7\r\n; \xC3\r\n"},
    {"ANSI", "[Device]\r\nAddress=caf\xE9\r\n", "caf\xE9",
     "[Device]\r\nAddress=\xE9-io\r\nPort=7\r\n"},
};

TEST(IniFileEncoding, ReadsAndWritesBackInTheFilesOwnEncoding) {
  for (const EncodedCase& c : kEncoded) {
    SCOPED_TRACE(c.name);
    IniFile ini = IniFile::FromText(c.file);
    EXPECT_EQ(ini.ReadString("Device", "Address", "<default>"), c.address);
    // Line ends may change on the first pass, but reading the result again must change nothing
    // further.
    EXPECT_EQ(ini.Text(), IniFile::FromText(ini.Text()).Text());
    // The ANSI byte 0xE9 has to come out in the file's own encoding: 0xC3 0xA9 in UTF-8, one
    // 16-bit unit in UTF-16, the same byte in ANSI.
    ini.WriteString("Device", "Address", "\xE9-io");
    ini.WriteInteger("Device", "Port", 7);
    EXPECT_EQ(ini.Text(), c.written);
    EXPECT_EQ(IniFile::FromText(ini.Text()).ReadString("Device", "Address", ""), "\xE9-io");
  }
}

// Notepad's "Unicode" saved by a program that leaves out the byte-order
// mark: recognised by its zero bytes, and written back without a mark.
TEST(IniFileEncoding, Utf16WithoutMarkIsReadAndWrittenBackWithoutOne) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    const std::string file =
        Utf16(u"; \u4E2D\r\n[Device]\r\nAddress=caf\u00E9\r\nPort=1\r\n", bigEndian).substr(2);
    IniFile ini = IniFile::FromText(file);
    EXPECT_EQ(ini.ReadString("Device", "Address", "<default>"), "caf\xE9");
    EXPECT_EQ(ini.ReadInteger("Device", "Port", 0), 1);
    EXPECT_EQ(ini.Text(), file);
    ini.WriteInteger("Device", "Port", 7);
    EXPECT_EQ(ini.Text(),
              Utf16(u"; \u4E2D\r\n[Device]\r\nAddress=caf\u00E9\r\nPort=7\r\n", bigEndian)
                  .substr(2));
  }
}

// Without a mark the line ends decide, whatever share of the characters lies
// outside Latin-1 (U+4E00 looks like a zero and a letter); a file whose new
// content would no longer read as UTF-16 in its byte order is written with a
// mark rather than misread the next time.
TEST(IniFileEncoding, Utf16WithoutMarkStaysUtf16WhateverItHolds) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    // 40 of the 62 characters are U+4E00, so a guess that needs mostly Latin letters would fail
    // here.
    const std::u16string chinese =
        u"; " + std::u16string(40, u'\u4E00') + u"\r\n[Device]\r\nPort=1\r\n";
    IniFile ini = IniFile::FromText(Utf16(chinese, bigEndian).substr(2));
    EXPECT_EQ(ini.ReadInteger("Device", "Port", 0), 1);
    EXPECT_EQ(ini.Text(), Utf16(chinese, bigEndian).substr(2));

    // U+0A00 has a line feed and a zero, in the other byte order: past the
    // first 256 units it is not looked at, until a shorter value before it
    // brings it within them.
    const std::u16string far =
        u"[Device]\r\nAddress=" + std::u16string(300, u'a') + u"\r\n; \u0A00\r\n";
    IniFile moved = IniFile::FromText(Utf16(far, bigEndian).substr(2));
    EXPECT_EQ(moved.ReadString("Device", "Address", ""), std::string(300, 'a'));
    // Shortening the value from 300 characters to one moves U+0A00 from unit 322, counted from 0,
    // to unit 23.
    moved.WriteString("Device", "Address", "x");
    const std::string written = moved.Text();
    EXPECT_EQ(written.substr(0, 2), bigEndian ? "\xFE\xFF" : "\xFF\xFE") << "written with a mark";
    EXPECT_EQ(IniFile::FromText(written).ReadString("Device", "Address", ""), "x");
  }
}

// Bytes with zeros that are no UTF-16 stay ANSI, byte for byte.
TEST(IniFileEncoding, ZeroBytesAloneMakeNoUtf16) {
  // The lengths are given because the literals contain zeros. All five have an even number of
  // bytes, so length alone does not rule out UTF-16, and all end in CR LF, so Text() has no line
  // end to add.
  for (const std::string& file :
       {std::string("[S]\r\nK=ab\0cd\r\n", 14), std::string("A\0\0B\r\n", 6),
        std::string("\0\x02\r\n", 4), std::string("\0\0\0!\0\x01\0\r\n[\r\n", 12),
        std::string("[S]\r\nK=v\r\n")}) {
    SCOPED_TRACE(file);
    IniFile ini = IniFile::FromText(file);
    EXPECT_EQ(ini.Text(), file);
  }
  // Reading stops at the zero byte, although Text() above kept the bytes behind it.
  EXPECT_EQ(IniFile::FromText(std::string("[S]\r\nK=ab\0cd\r\n", 14)).ReadString("S", "K", ""),
            "ab");
  // Without a CR LF pair: lines of ANSI text all the same, each given its
  // CR LF. A zero beside a letter on both sides; line ends of both orders.
  EXPECT_EQ(IniFile::FromText(std::string("A\0\0B", 4)).Text(), std::string("A\0\0B\r\n", 6));
  // Both lone LFs become CR LF and the last line gains one, so 8 bytes grow to 12.
  EXPECT_EQ(IniFile::FromText(std::string("K\0\n\0\0\nv\0", 8)).Text(),
            std::string("K\0\r\n\0\0\r\nv\0\r\n", 12));
}

// A value the ANSI code page cannot hold reads as '?' there; written back
// unchanged, it stays as it stood in the file.
TEST(IniFileEncoding, UnchangedValueOutsideTheAnsiCodePageStaysAsItStood) {
  // U+65E5 and U+672C have no code in 1252. Each reads as a single '?', whether it takes three
  // bytes in UTF-8 or two in UTF-16.
  const std::string files[] = {
      "\xEF\xBB\xBF[Device]\r\nAddress=\xE6\x97\xA5\xE6\x9C\xAC.example\r\nPort=1\r\n",
      Utf16(u"[Device]\r\nAddress=\u65E5\u672C.example\r\nPort=1\r\n", false),
      Utf16(u"[Device]\r\nAddress=\u65E5\u672C.example\r\nPort=1\r\n", true),
  };
  for (const std::string& file : files) {
    IniFile ini = IniFile::FromText(file);
    const std::string address = ini.ReadString("Device", "Address", "");
    EXPECT_EQ(address, "??.example");
    ini.WriteString("Device", "Address", address);
    ini.WriteInteger("Device", "Port", 1);
    EXPECT_EQ(ini.Text(), file);
    // A value the plugin did change is written as it is given.
    ini.WriteString("Device", "Address", "x.example");
    EXPECT_EQ(IniFile::FromText(ini.Text()).ReadString("Device", "Address", ""), "x.example");
  }
}

TEST(IniFileWrite, TextAloneCannotBeWrittenBack) {
  // An IniFile made by FromText has no file behind it, so UpdateFile must throw and not return as
  // if it had saved.
  EXPECT_THROW(IniFile::FromText("[S]\n").UpdateFile(), IniFileError);
  EXPECT_THROW(IniFile("").UpdateFile(), IniFileError);
}

}  // namespace
