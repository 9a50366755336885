#pragma once

#include <cstdint>
#include <string>

// The file-existence probe. Writes -1 into `result` when a file (not a
// directory) of that name exists, 0 when none does, on every call. The name
// is a path as the configuration or the command line wrote it; it is looked
// up as host_path.h maps it.
void FileExists(const std::string& path, int16_t& result);

// FileExists as a plain answer, for the program's own callers.
bool FileIsThere(const std::string& path);
