// Where Windows really keeps the settings file of a program that runs with
// file virtualization.
#pragma once

#include <string>
#include <vector>

// localAppData\VirtualStore\ and path without its drive, when path lies in one
// of folders (compared without regard to case); empty otherwise.
std::string VirtualStorePath(const std::string& path, const std::vector<std::string>& folders,
                             const std::string& localAppData);

// The copy of path that this process really reads and writes: its
// VirtualStore copy when the process runs with file virtualization and path
// lies in a folder Windows virtualizes; empty otherwise.
std::string VirtualStoreCopyInUse(const std::string& path);
