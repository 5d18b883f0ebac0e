// The platform's own handle types. The build picks the backend's header
// (types_win32.h or types_posix.h) through OS_TYPES_HEADER.
#pragma once

#include OS_TYPES_HEADER
