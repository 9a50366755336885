#pragma once

#include <cstdint>

#include "host/disk.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "master/date_key.h"
#include "master/held_files.h"
#include "master/record_file.h"

// A new master built beside the live master must hold, when it takes the
// master's place, exactly what a pass over the master as it is then would
// keep. Another program may have written the master since the pass read it
// (its opens are let through, master/held_files.h): added records, changed
// one in place, or cut the file short. The part of the master that the new
// master holds the pass of is noted (MasterPassed). A catch-up proves that
// part unchanged where the master's stamp has not moved since it was last
// proved (and any change would have moved it, host/disk.h
// LaterChangesShow); where it moved, it reads that part again and
// compares it, record by record, with what the new master received, and
// from the first record whose pass differs cuts the new master back to
// what it held there and passes the master again; then it passes the
// records added after that part by the same rule (an added record with an
// expired date is dropped like any other). The totals follow: the counts of
// the records passed again are taken back first.

struct MasterPassed {
  int64_t records = 0;       // the master's first records, whose pass the new master holds
  FileStamp proven;          // the master's stamp before the reads that last proved them
  bool provenShows = false;  // any later change moves `proven` (LaterChangesShow)
};

// Whether the master's part that `passed` notes is proved unchanged without
// reading it: no other program can have written the master unseen (the run
// has held it under a lease since, HeldFiles::oldMasterWrittenElsewhere), or
// its stamp has not moved and would have.
bool StampProves(const HeldFiles& held, const MasterPassed& passed, const FileStamp& now);

enum class Proof {
  kWhereMoved,  // the part already passed proved as above, then the records added
  kAddedOnly,   // the records added after it only (proved later, or by the stamp)
};

// Catches the new master (`output`, its records all written out) up with the
// master (`input`, read through its picked bytes, which this sets) as it is
// now, as above. `stopped`: no other program can write the master now
// (held alone again); then a master that does not end on a whole record
// stops the run ("Length of MASTER is not a whole number of records."),
// while beside a writer the part-record at its end is one in flight and
// waits. Returns the master's stamp it read.
FileStamp CatchUp(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                  const FullDate& today, Proof proof, bool stopped, MasterPassed* passed,
                  PurgeTotals* totals);

// Where the master, held still, is proved to be what the new master holds
// the pass of: the whole part `passed` notes, read again and compared with
// the new master record by record; the first master record whose pass
// differs, from which the new master is cut back and passed again as
// CatchUp does, or 0 when none does.
int64_t ProveNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                       const FullDate& today, MasterPassed* passed, PurgeTotals* totals);
