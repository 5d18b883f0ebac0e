/*
 * Unlinks the name; a missing file or refused unlink gives false.
 */
#include <unistd.h>

#include "tests/common/user_delete.h"

bool DeleteAsUsersDo(const std::string& path) { return unlink(path.c_str()) == 0; }
