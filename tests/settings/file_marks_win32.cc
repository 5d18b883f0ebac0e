/*
 * Sets and reads the hidden bit among a file's attributes.
 */
#include <windows.h>

#include "tests/settings/file_marks.h"

bool MarkHidden(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // SetFileAttributesA replaces the whole set, so the old bits are passed along with the new one.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != 0 &&
         IsHidden(path);
}

bool IsHidden(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}
