/*
 * Ignores the path and answers false, touching no file.
 */
#include "tests/settings/file_marks.h"

bool MarkHidden(const std::string&) {
  return false;
}

bool IsHidden(const std::string&) {
  return false;
}
