#pragma once

namespace os {

// Renames from over to in one step, replacing to if it exists.
bool ReplaceFile(const char* from, const char* to);

}  // namespace os
