/*
 * Holds nothing: held_ stays false and Release has no work.
 */
#include "tests/settings/held_file.h"

HeldFile::HeldFile(const std::string&) {}

HeldFile::~HeldFile() = default;

void HeldFile::Release() {}
