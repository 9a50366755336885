#pragma once

#include <string>

// The one form of an error report line: what was being done, to which file
// (as the operator wrote it) and the system's reason (as the host's calls
// give it, in the system's own words: host/disk.h).
//   HostError("renaming", "C:\\DATA\\SWAPWELL.DAT", "Permission denied")
//   == "Error renaming C:\\DATA\\SWAPWELL.DAT: Permission denied"
std::string HostError(const std::string& operation, const std::string& path,
                      const std::string& reason);
