// The settings file beside the library: read at Connect, written at Disconnect.
#pragma once

#include <cstdint>
#include <string>

class IniFile;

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
  };

  // True when all ten keys were read / written. Nothing is logged. Read takes
  // the primary screen's size once, at its start. A file that is missing or
  // cannot be read gives every key its default; an empty path reads as a
  // missing file and is never written (Write returns false). A write replaces
  // the file in one step: when it fails, the old file stays as it was.
  bool Read(const std::string& path);
  bool Write(const std::string& path);
  // Read against a screen of the given size.
  bool Read(const std::string& path, int32_t screenWidth, int32_t screenHeight);

  // The ten keys from and into an INI file, with the checks after reading.
  void ReadFrom(const IniFile& ini, int32_t screenWidth, int32_t screenHeight);
  void WriteTo(IniFile* ini) const;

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
};

// Touched only by Connect and Disconnect on the host's thread.
extern Settings settings;
// The library's path with ".cfg"; empty when its file name has no extension.
extern std::string settingsPath;
