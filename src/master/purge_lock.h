#pragma once

#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"

// One purge per data directory: locks the directory for this process until
// it ends, and holds it, so that every later operation on the data files
// goes to this directory whatever its name comes to mean (host/disk.h).
// Stops the run, touching nothing, while another purge holds it, and with
// an error report when the host cannot lock it. A directory that does not
// exist is not locked (nor held); the master's probe then finds no master.
HostDirectory LockDataDirectory(PurgeRun& run, const std::string& dataDirectory);
