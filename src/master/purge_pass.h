#pragma once

#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "master/date_key.h"
#include "master/held_files.h"
#include "master/record_file.h"

// Today from the system date, taken once per run: every record of the pass
// is compared with this one value, even when the run crosses midnight.
FullDate TakeToday();

// Copies every record of `input`, in order and byte for byte, to `output`
// (records 1, 2, 3, ... with no gaps), except the ones that go: a vacant
// record (its code is exactly "00000"; its date is not looked at) and one
// whose date is before today (a date with no digits is always before). A
// record dated today stays. With no output it only counts, for a check
// that changes nothing. Reports a failed read or write, with where the
// old records are, and ends the run. Between buffers it notes how far it
// has come (HeldFiles::pass) and stops when a signal or another program
// disturbs the files (StopIfDisturbed, master/held_files.h), on a drawn
// screen shows the counts so far (LiveTotals), and nothing is written into
// the new master before the hold on the files is verified
// (WriteOutNewMaster). Behind it the host's cache drops the old master's
// pages once the new master has their records (a check drops only the
// pages it brought in); the new master's pages stay cached. `held` is the
// purge's (with `output`), none for a check.
PurgeTotals RunPurgePass(PurgeRun& run, RecordFile& input, RecordFile* output, HeldFiles* held,
                         const FullDate& today);

// The same pass, adding what it counts to *counted: for passing again what
// the rotation catches up (master/catch_up.h), its input's picked bytes
// (RecordFile::only) the records to pass.
void PassRecords(PurgeRun& run, RecordFile& input, RecordFile* output, HeldFiles* held,
                 const FullDate& today, PurgeTotals* counted);
