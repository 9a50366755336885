#pragma once

#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"

// One purge per data directory: locks the directory for this process until
// it ends, and holds it, so that every later operation on the data files
// goes to this directory whatever its name comes to mean (host/disk.h).
// Stops the run, touching nothing, while another purge or another program
// holds it (told apart where the host shows the holder,
// HeldByAnotherPurge), and with an error report when the host cannot lock
// it. Where there is no such directory it stops as where there is no
// master ("Can't find ...SWAPWELL.DAT - FATAL!"): a run is never made by
// path, unlocked.
HostDirectory LockDataDirectory(PurgeRun& run, const std::string& dataDirectory);
