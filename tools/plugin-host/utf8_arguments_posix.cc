/*
 * Leaves argv untouched, so the shared call site needs no platform check.
 */
#include "tools/plugin-host/utf8_arguments.h"

namespace platform {

void Utf8Arguments(int, char**) {}

}  // namespace platform
