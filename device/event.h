// Moved down to common/, where the log file's writer waits on one too.
#pragma once

#include "common/event.h"
