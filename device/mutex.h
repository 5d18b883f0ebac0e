// Moved down to common/, where the log file takes its lock too.
#pragma once

#include "common/mutex.h"
