#pragma once

// How a run ends, as the scheduler that started it sees it.
enum ExitStatus {
  kExitComplete = 0,   // every phase ran; the backup is gone
  kExitFatalStop = 1,  // a condition the program tests stopped the run
  kExitFailure = 2,    // a file operation failed; the report says which
  // The command line is none the program takes (an unknown option), as
  // coreutils end so; nothing was looked at.
  kExitBadCommandLine = 2,
  // A check (--check) found a backup that --recover can restore: recover,
  // then purge. Any other check ends as the purge it checks would.
  kExitRecoverableBackup = 3,
};
// A run stopped by a signal ends as that signal would have ended it: a
// shell sees 128 + its number (host/process.h).
