// A change of the file that the user asked for in the settings window: the
// values set here go into the file, the rest of it is written as Disconnect
// writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SettingsEdit {
  std::optional<std::string> address;
  std::optional<int32_t> port;
  // The two optional keys are added to a file without them only when set.
  std::optional<int32_t> keepalivePeriodMs;
  std::optional<bool> inputVariables;
  std::optional<bool> logToFile;
};
