// The plugin's static objects. They live in one file so that they are built
// in this order while the library loads, and destroyed in reverse at unload.
#include "plugin/objects.h"

#include "common/module_file.h"
#include "device/device.h"
#include "settings/shared_settings.h"
#include "status/Gpiovoxmirape08.h"

SharedSettings settings;
std::string preambleRequest(statusRequest);
std::string keepaliveRequest(statusRequest);
Device device;
StatusReporter statusReporter(device);
std::string settingsPath = ChangeFileExtension(GetDllFilePath(), ".cfg");
