// Where Windows really keeps the settings file of a program that runs with
// file virtualization.
#pragma once

#include <string>
#include <vector>

// localAppData\VirtualStore\ and path without its drive, when path lies in one
// of folders (compared without regard to case); empty otherwise.
std::string VirtualStorePath(const std::string& path, const std::vector<std::string>& folders,
                             const std::string& localAppData);
