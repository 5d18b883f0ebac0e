// The hidden mark of a file, which Windows keeps in the file's attributes.
#pragma once

#include <string>

// False where files carry no such mark (POSIX), or when it cannot be set.
bool MarkHidden(const std::string& path);
bool IsHidden(const std::string& path);
