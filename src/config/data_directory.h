#pragma once

#include <string>

#include "screen/run_moment.h"

// Where the master file is, as the configuration names it. All three are
// the text as written (the directory keeps its trailing backslash).
struct DataPaths {
  std::string dataDirectory;  // the configuration's sixth item
  std::string masterPath;     // MasterFileName (config/data_file_names.h)
  std::string backupPath;     // BackupFileName
};

// Reads the sixth item of the configuration file `configName`; the other
// items are read past and not used. Stops the run when the file is absent or
// the item does not end in a backslash, and reports a file that cannot be
// opened or read or holds fewer than six items (then saying how many:
// "SHORT.CFG holds 2 items; the sixth names the data directory.").
DataPaths ReadDataDirectory(PurgeRun& run, const std::string& configName);
