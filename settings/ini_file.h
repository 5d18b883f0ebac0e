// The INI file the settings live in, read and edited in memory and written
// back as a whole. It reads what people know from the Windows private-profile
// functions: section and key names without regard to case, blanks (Ctrl-Z
// among them) around keys and values ignored, one pair of enclosing double or
// single quotes taken off a value,
// lines starting with ';' as comments, the first of duplicate sections or keys
// counting. Lines end at CRLF, LF or a lone CR. Lines it does not write stay
// as they were, with CRLF line ends, and so does a key written with the value
// it holds. A file with a byte-order mark may be UTF-8 or UTF-16 (little or
// big endian); so may one without a mark whose bytes look like UTF-16, as the
// Windows profile functions take it. It is written back so, with a mark if it
// had one (or if without one it would no longer look like UTF-16), and its
// names and values are converted from and to the ANSI code page.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "settings/file_contents.h"

struct RetryClock;

// Raised when the file cannot be written back. Its own reason string rather
// than std::runtime_error's, whose copy-on-write string would add some 40 KB
// of the runtime to the DLL.
class IniFileError : public std::exception {
 public:
  explicit IniFileError(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

// Values are read as through a buffer of this many bytes: at most one less.
inline constexpr size_t kIniValueBuffer = 2048;

// Reads text as a 32-bit integer: decimal, or hexadecimal after 0x, 0X or $,
// with leading blanks and a sign allowed. Hexadecimal takes the full 32 bits
// ($FFFFFFFF is -1). False, leaving value alone, for anything else.
bool ParseIniInteger(const std::string& text, int32_t* value);

class IniFile {
 public:
  // The file at path. A missing file, or an empty path, is an empty file; one
  // that exists but cannot be read is empty too, but is never written over.
  // Given busyClock, the read waits a moment for a file another program holds.
  explicit IniFile(const std::string& path, const RetryClock* busyClock = nullptr);
  // Text alone, with no file behind it.
  static IniFile FromText(const std::string& text);

  // False when the file exists but could not be read; ReadFailure() says why.
  bool Readable() const { return readable_; }
  const std::string& ReadFailure() const { return readFailure_; }
  // Whether there was a file at the path, readable or not.
  bool Exists() const { return exists_; }
  // Not readable because another program held it (a sharing or lock
  // violation): it may be readable a moment later.
  bool Busy() const { return busy_; }

  // The value of the first such key as it stands (blanks and enclosing quotes
  // taken off, up to a zero byte, not cut to the buffer); false if the key is
  // missing.
  bool FindValue(const std::string& section, const std::string& key, std::string* value) const;

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // fallback when the key is missing or its value is no integer.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;
  // Read as an integer, nonzero meaning true.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

  // Changes the first such key in place, or adds it at the end of its section,
  // or adds the section at the end of the file. A key that already reads as
  // value keeps its line as it stands: characters the ANSI code page cannot
  // hold stay in the file.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // The whole file as it would be written: CRLF line ends, in the encoding
  // the file came in, with its byte-order mark (see above).
  std::string Text() const;
  // The file's bytes as they were read; empty for a missing file.
  const std::string& Bytes() const { return bytes_; }

  // Replaces the file with Text() in one step; throws IniFileError, whose
  // what() says why, when that is refused, when the file could not be read,
  // or when there is no path.
  void UpdateFile() const;
  // One try of UpdateFile, with no waiting: kBusy while another program holds
  // the file. *kept: the new file was written but could not take path's
  // place, and stays under ReplacementPath(path).
  // The file's bytes are looked at again once the new file is written: a
  // file that no longer holds Bytes() is left alone (kChanged).
  ReplaceResult TryUpdateFile(std::string* reason, bool* kept = nullptr) const;

 private:
  IniFile() = default;
  void Parse(const std::string& bytes);
  // Index of the header line of the first such section, or npos.
  size_t FindSection(const std::string& section) const;
  // Index of the line of the first such key in the section at header, or npos.
  size_t FindKey(size_t header, const std::string& key) const;

  enum class Encoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };
  // A name or value of the caller's, in the ANSI code page, as the lines hold it.
  std::string Internal(const std::string& ansi) const;

  std::string path_;
  Encoding encoding_ = Encoding::kAnsi;
  bool marked_ = false;  // began with a byte-order mark
  std::string bytes_;
  bool readable_ = true;
  bool exists_ = false;
  bool busy_ = false;
  std::string readFailure_;
  // Without their line ends; UTF-8 unless the file is ANSI.
  std::vector<std::string> lines_;
};
