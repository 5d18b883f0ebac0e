#include "os/file.h"

#include <cstdio>

namespace os {

bool ReplaceFile(const char* from, const char* to) { return rename(from, to) == 0; }

}  // namespace os
