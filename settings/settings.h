// The settings file beside the library: read at Connect, written at Disconnect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IniFile;
struct RetryClock;

// A value in the file that is not used as it stands.
struct ReplacedValue {
  std::string key;
  std::string value;   // as it stands in the file
  std::string used;    // what is used instead
  const char* reason;  // e.g. "not a whole number"
};

// What a Read or Write came to, for the caller to tell; Settings itself
// logs nothing.
struct SettingsResult {
  bool done = false;                    // all ten keys read / written
  std::string failure;                  // why the file was not read / written; empty if it was
  std::vector<ReplacedValue> replaced;  // values of the read, in the order of reading
  // Write: the file had changed since it was last read or written, and was
  // read again first. changes: one line per value that read differently.
  bool readAgain = false;
  std::vector<std::string> changes;
  // Write failed: the file that holds the values in use instead (the new
  // file that could not take the settings file's place), empty for none.
  std::string valuesAt;
  explicit operator bool() const { return done; }
};

class Settings {
 public:
  struct _device {
    _device();
    std::string address;
    int32_t port;
    // [Device] InputVariables: each input in a host variable of its own.
    // Read only, never written: a file keeps the key as it stands, or stays
    // without it.
    bool inputVariables = false;
    // [Device] KeepalivePeriod: milliseconds between status requests, a
    // whole number from kShortestKeepaliveMs to kLongestKeepaliveMs; any
    // other value, or none, gives kDefaultKeepaliveMs. Read only, like
    // InputVariables.
    int32_t keepalivePeriodMs = kDefaultKeepaliveMs;
    static constexpr int32_t kDefaultKeepaliveMs = 10000;
    static constexpr int32_t kShortestKeepaliveMs = 100;
    static constexpr int32_t kLongestKeepaliveMs = 3600000;
  };

  // Done when all ten keys were read / written. Read takes the primary
  // screen's size once, at its start. A file that is missing or cannot be read
  // gives every key its default; an empty path reads as a missing file and is
  // never written. A write replaces the file in one step: when it fails, the
  // old file stays as it was (see below). Write leaves an existing file alone unless the
  // last Read read it (or found none): its contents are unknown. A file whose
  // bytes differ from the ones last read or written was edited meanwhile:
  // Write reads it again first, so that the edit is kept; an empty file, or
  // one written within kSettleUs (by its time, and Write looks twice), is
  // waited for. While the file is held or changing, Write looks again every
  // BusyRetry::kStepMs, for kWriteForUs at most. A new file that could not take the old one's place
  // is kept, and named in the result.
  static constexpr int64_t kWriteForUs = 2000000;
  static constexpr int64_t kSettleUs = 10000;
  SettingsResult Read(const std::string& path);
  SettingsResult Write(const std::string& path);
  // Write on the given clock.
  SettingsResult Write(const std::string& path, const RetryClock& clock);
  // Read against a screen of the given size.
  SettingsResult Read(const std::string& path, int32_t screenWidth, int32_t screenHeight);

  // The ten keys from and into an INI file, with the checks after reading;
  // values present but not used as they stand go to *replaced if given.
  void ReadFrom(const IniFile& ini, int32_t screenWidth, int32_t screenHeight,
                std::vector<ReplacedValue>* replaced = nullptr);
  void WriteTo(IniFile* ini) const;
  // Reads the keys again from ini, an edited version of the file, against
  // the screen of the last Read: result gets the values not used as they
  // stand and a line for each value that changed.
  void ReadAgain(const IniFile& ini, SettingsResult* result);

  struct {
    int32_t positionX;
    int32_t positionY;
    int32_t height;
    int32_t width;
    bool maximized;
    bool alwaysOnTop;
  } frmMain;
  struct _device _device;
  struct {
    bool logToFile;
    int32_t maxUiLogLines;
  } Logging;

  // Whether the last Read read the file or found none, or a Write wrote it;
  // false until then.
  bool fileRead = false;
  // The file's bytes as last read or written (empty for none); meaningful
  // when fileRead.
  std::string fileBytes;
  // The screen the last Read checked the window keys against.
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
};

// One line for each value that differs between before and after, in the
// order of the keys ("Settings: Port changed from 9761 to 10001").
std::vector<std::string> ChangedValues(const Settings& before, const Settings& after);

// The library's path with ".cfg"; empty when its file name has no extension.
extern std::string settingsPath;
