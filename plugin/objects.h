// The plugin's static objects (see objects.cc for their load order).
#pragma once

#include <string>

#include "device/device.h"
#include "status/Gpiovoxmirape08.h"

extern std::string preambleRequest;
extern std::string keepaliveRequest;
extern Device device;
extern StatusReporter statusReporter;
