// The settings file beside the library: read at Connect, written at Disconnect.
#pragma once

#include <cstdint>
#include <string>

class Settings {
 public:
  struct _device {
    _device();
    std::string address;
    int32_t port;
  };

  // True when all ten keys were read / written. Nothing is logged.
  bool Read(const std::string& path);
  bool Write(const std::string& path);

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
