// Reading a cross-built Windows binary from native test code: what objdump
// says of it and the strings of its version resource.
#pragma once

#include <string>
#include <vector>

// Runs command through the shell; its standard output.
std::string RunCommand(const std::string& command);

// The whole file's bytes (empty if it cannot be read).
std::string FileBytes(const std::string& path);

// The DLLs that file imports, in lower case, from `objdump -p`.
std::vector<std::string> ImportedDlls(const std::string& objdump, const std::string& file);

// Whether a DLL (lower case) is one of Windows' own, present on every system.
bool IsSystemDll(const std::string& name);

// The value of key ("FileVersion") in the StringFileInfo block of a binary's
// bytes; empty if there is none.
std::string VersionString(const std::string& bytes, const std::string& key);
