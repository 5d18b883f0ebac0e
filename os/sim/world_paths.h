// Where the simulated host keeps the plugin.
#pragma once

namespace sim {

inline constexpr const char* kPluginFolder = "C:\\Host\\Plugins";
inline constexpr const char* kPluginPath = "C:\\Host\\Plugins\\GpioVoxmira.dll";
inline constexpr const char* kSettingsPath = "C:\\Host\\Plugins\\GpioVoxmira.cfg";
inline constexpr const char* kLogPath = "C:\\Host\\Plugins\\GpioVoxmira.log";

}  // namespace sim
