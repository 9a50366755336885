#pragma once

#include <string>

#include "screen/console_screen.h"
#include "master/record_file.h"

// The purge never edits the master in place: the master becomes the
// backup, a fresh master is filled from it, and only when the new master is
// on stable storage is the backup deleted.
//
//   moment               master name holds        backup name holds
//   before the rename    the old master           nothing
//   after the rename     nothing                  the old master
//   after the create     an empty file            the old master
//   during the pass      the records so far       the old master, unchanged
//   after RemoveBackup   the new master           nothing

struct MasterFiles {
  RecordFile input;   // the backup, read only
  RecordFile output;  // the fresh master, read and write
};

// Probes the master, then the backup name; checks that the master holds
// whole records; renames the master to the backup, creates an empty master
// and opens both. Stops the run, touching nothing, when the master is
// absent, the backup name is taken (an unfinished purge left it: it may be
// the only complete copy of the records) or the master ends in a
// part-record.
MasterFiles RotateMaster(ConsoleScreen& screen, const std::string& masterPath,
                         const std::string& backupPath);

// Writes out the new master and flushes it and its directory entry to
// stable storage, closes both files (the new master first) and deletes the
// backup.
void RemoveBackup(ConsoleScreen& screen, MasterFiles& files);

// The line that follows every error report from the rename on, until the
// backup is deleted: where the complete old records are.
std::string OldRecordsNote(const std::string& backupPath);
