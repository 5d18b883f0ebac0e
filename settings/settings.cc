#include "settings/settings.h"

Settings::_device::_device() : address("192.168.0.6"), port(9761) {}

bool Settings::Read(const std::string&) { return false; }

bool Settings::Write(const std::string&) { return false; }
