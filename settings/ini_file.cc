#include "settings/ini_file.h"

#include <cstddef>

#include "os/codepage.h"
#include "settings/file_contents.h"
#include "settings/unicode.h"

namespace {

constexpr size_t npos = std::string::npos;
const char kUtf8Mark[] = "\xEF\xBB\xBF";
const char kUtf16LeMark[] = "\xFF\xFE";
const char kUtf16BeMark[] = "\xFE\xFF";

// UTF-16 bytes from start on, in either byte order; an odd last byte is lost.
std::u16string Utf16Units(const std::string& bytes, size_t start, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    const unsigned first = static_cast<unsigned char>(bytes[i]);
    const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first));
  }
  return units;
}

std::string Utf16Bytes(const std::u16string& units, bool bigEndian) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

// Whether bytes without a byte-order mark look like UTF-16, and in which
// order: the line ends in the first code units are UTF-16 ones of that order
// only (or, without a line end there, every unit has its zero byte on that
// side). Text in the ANSI code page or UTF-8 has no zero bytes, and its line
// ends hold a CR LF pair of bytes, which UTF-16 line ends never do: so a file
// written back as ANSI is never taken for UTF-16.
bool LooksLikeUtf16(const std::string& bytes, bool* bigEndian) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0 || bytes.find("\r\n") != npos) return false;
  const size_t units = bytes.size() / 2 < 256 ? bytes.size() / 2 : 256;
  size_t little = 0;
  size_t big = 0;
  bool littleLineEnd = false;
  bool bigLineEnd = false;
  for (size_t i = 0; i < units; ++i) {
    const char first = bytes[2 * i];
    const char second = bytes[2 * i + 1];
    if (first != 0 && second == 0) ++little;
    if (first == 0 && second != 0) ++big;
    littleLineEnd |= second == 0 && (first == '\r' || first == '\n');
    bigLineEnd |= first == 0 && (second == '\r' || second == '\n');
  }
  // Text in the code page or UTF-8 holds no zero byte. Line ends of one byte
  // order only are UTF-16 in that order, whatever share of the characters
  // lies outside Latin-1 (a value in Chinese; U+4E00, whose low byte is
  // zero); without a line end in the first 256 units every unit must say so.
  if ((littleLineEnd && !bigLineEnd) || little == units) {
    *bigEndian = false;
    return true;
  }
  if ((bigLineEnd && !littleLineEnd) || big == units) {
    *bigEndian = true;
    return true;
  }
  return false;
}

// Ctrl-Z counts as a blank, as the end-of-file mark of old DOS editors.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
}

// A value enclosed in a pair of double or single quotes.
bool Enclosed(const std::string& value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

std::string Trim(const std::string& text, size_t begin = 0, size_t end = npos) {
  if (end > text.size()) end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The name of a "[name]" line, trimmed; false if line is no section header.
bool SectionName(const std::string& line, std::string* name) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size() || line[start] != '[') return false;
  size_t close = line.find(']', start + 1);
  if (close == npos) return false;
  *name = Trim(line, start + 1, close);
  return true;
}

bool IsComment(const std::string& line) {
  for (char c : line) {
    if (!IsBlank(c)) return c == ';';
  }
  return false;
}

// Position of the '=' of a "key=value" line with a nonempty key, or npos.
size_t KeySeparator(const std::string& line) {
  if (IsComment(line)) return npos;
  size_t equals = line.find('=');
  if (equals == npos || Trim(line, 0, equals).empty()) return npos;
  return equals;
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a value line can carry: no line break, and no zero byte, which would
// end it for every reader that works with zero-terminated buffers.
std::string OneLine(const std::string& value) {
  size_t end = value.find_first_of(std::string("\r\n\0", 3));
  return end == npos ? value : value.substr(0, end);
}

// Quoted when the blanks at its ends or its own enclosing quotes would be
// lost on reading it back.
std::string Quoted(const std::string& value) {
  if (value.empty()) return value;
  if (Enclosed(value) || IsBlank(value.front()) || IsBlank(value.back())) return '"' + value + '"';
  return value;
}

}  // namespace

bool ParseIniInteger(const std::string& text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return false;
  // Decimal must fit a 32-bit signed value; hexadecimal may use all 32 bits.
  const uint64_t limit = hex ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], hex);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  *value = static_cast<int32_t>(bits);  // two's complement, as on every target
  return true;
}

IniFile::IniFile(const std::string& path, const RetryClock* busyClock) : path_(path) {
  if (path.empty()) return;
  std::string text;
  switch (ReadFileContents(path, &text, &readFailure_, busyClock)) {
    case FileReadResult::kRead:
      exists_ = true;
      Parse(text);
      break;
    case FileReadResult::kMissing:
      break;
    case FileReadResult::kBusy:
      busy_ = true;
      [[fallthrough]];
    case FileReadResult::kFailed:
      exists_ = true;
      readable_ = false;
      break;
  }
}

IniFile IniFile::FromText(const std::string& text) {
  IniFile ini;
  ini.Parse(text);
  return ini;
}

void IniFile::Parse(const std::string& bytes) {
  bytes_ = bytes;
  std::string text;
  bool bigEndian = false;
  if (bytes.compare(0, 3, kUtf8Mark) == 0) {
    encoding_ = Encoding::kUtf8;
    marked_ = true;
    text = bytes.substr(3);
  } else if (bytes.compare(0, 2, kUtf16LeMark) == 0 || bytes.compare(0, 2, kUtf16BeMark) == 0) {
    bigEndian = bytes[0] == kUtf16BeMark[0];
    encoding_ = bigEndian ? Encoding::kUtf16Be : Encoding::kUtf16Le;
    marked_ = true;
    text = Utf16ToUtf8(Utf16Units(bytes, 2, bigEndian));
  } else if (LooksLikeUtf16(bytes, &bigEndian)) {
    encoding_ = bigEndian ? Encoding::kUtf16Be : Encoding::kUtf16Le;
    text = Utf16ToUtf8(Utf16Units(bytes, 0, bigEndian));
  } else {
    text = bytes;
  }
  size_t start = 0;
  // Lines end at CRLF, LF or a lone CR, as editors take them.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == npos) end = text.size();
    lines_.push_back(text.substr(start, end - start));
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') {
      ++start;
    }
  }
}

size_t IniFile::FindSection(const std::string& section) const {
  const std::string wanted = Internal(section);
  std::string name;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (SectionName(lines_[i], &name) && SameName(name, wanted)) return i;
  }
  return npos;
}

size_t IniFile::FindKey(size_t header, const std::string& key) const {
  const std::string wanted = Internal(key);
  std::string name;
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (SectionName(line, &name)) break;
    size_t equals = KeySeparator(line);
    if (equals != npos && SameName(Trim(line, 0, equals), wanted)) return i;
  }
  return npos;
}

bool IniFile::FindValue(const std::string& section, const std::string& key,
                        std::string* value) const {
  size_t header = FindSection(section);
  if (header == npos) return false;
  size_t index = FindKey(header, key);
  if (index == npos) return false;
  const std::string& line = lines_[index];
  *value = Trim(line, KeySeparator(line) + 1);
  if (Enclosed(*value)) *value = value->substr(1, value->size() - 2);
  size_t zero = value->find('\0');
  if (zero != npos) value->resize(zero);
  if (encoding_ != Encoding::kAnsi) *value = os::Utf16ToAnsi(Utf8ToUtf16(*value));
  return true;
}

std::string IniFile::Internal(const std::string& ansi) const {
  return encoding_ == Encoding::kAnsi ? ansi : Utf16ToUtf8(os::AnsiToUtf16(ansi));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  std::string value;
  if (!FindValue(section, key, &value)) return fallback;
  if (value.size() > kIniValueBuffer - 1) value.resize(kIniValueBuffer - 1);
  return value;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t fallback) const {
  int32_t value = fallback;
  return ParseIniInteger(ReadString(section, key, std::string()), &value) ? value : fallback;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  const std::string text = Internal(Quoted(OneLine(value)));
  const std::string name = Internal(key);
  size_t header = FindSection(section);
  if (header == npos) {
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back('[' + Internal(section) + ']');
    lines_.push_back(name + '=' + text);
    return;
  }
  size_t index = FindKey(header, key);
  std::string current;
  if (index != npos && FindValue(section, key, &current) && current == value) return;
  if (index != npos) {
    const std::string& line = lines_[index];
    lines_[index] = Trim(line, 0, KeySeparator(line)) + '=' + text;
    return;
  }
  // After the section's last key, so that comments and blank lines that lead
  // into the next section stay with it.
  size_t after = header + 1;
  std::string other;
  for (size_t i = header + 1; i < lines_.size() && !SectionName(lines_[i], &other); ++i) {
    if (KeySeparator(lines_[i]) != npos) after = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after), name + '=' + text);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  switch (encoding_) {
    case Encoding::kAnsi:
      return text;
    case Encoding::kUtf8:
      return (marked_ ? kUtf8Mark : "") + text;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      const bool bigEndian = encoding_ == Encoding::kUtf16Be;
      const std::string bytes = Utf16Bytes(Utf8ToUtf16(text), bigEndian);
      // A file read without a mark is written without one, unless what it
      // holds now would no longer be taken for UTF-16 in its byte order
      // (a shorter value brought a character such as U+0A00 into the first
      // 256 units): then the mark keeps it readable, here and by Windows.
      bool readAs = !bigEndian;
      if (!marked_ && LooksLikeUtf16(bytes, &readAs) && readAs == bigEndian) return bytes;
      return (bigEndian ? kUtf16BeMark : kUtf16LeMark) + bytes;
    }
  }
  return text;
}

void IniFile::UpdateFile() const {
  if (path_.empty()) throw IniFileError("no settings file path");
  // Its contents are unknown: writing ten keys over it would lose the rest.
  if (!readable_) throw IniFileError("it could not be read: " + readFailure_);
  std::string reason;
  if (!ReplaceFileContents(path_, Text(), &reason)) throw IniFileError(reason);
}

ReplaceResult IniFile::TryUpdateFile(std::string* reason, bool* kept) const {
  if (kept != nullptr) *kept = false;
  if (path_.empty() || !readable_) {
    *reason = path_.empty() ? "no settings file path" : "it could not be read: " + readFailure_;
    return ReplaceResult::kFailed;
  }
  return TryReplaceFileContents(path_, Text(), reason, kept, [this] {
    // Not while another program has it open for writing: an editor that
    // holds it may write and close in the next moment.
    std::string now;
    const FileReadResult read = ReadFileContentsWithoutWriters(path_, &now);
    if (read == FileReadResult::kMissing) return !exists_;
    return read == FileReadResult::kRead && exists_ && now == bytes_;
  });
}
