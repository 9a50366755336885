#pragma once

// Masters of hundreds of MiB for the tests that need a run to last long
// enough to be disturbed, written a MiB at a time and never held in memory.

#include <cstdint>
#include <string>

#include "testing/lifecycle_check.h"
#include "testing/purge_fixture.h"
#include "testing/test_files.h"

// Two digits of this year plus `years`: a record dated next year stays and
// one dated last year goes, whatever today is (runs that are interrupted
// take no fixed clock: faketime would stand between the signal and the
// program).
std::string YearDigits(int years);

// A record that stays in any purge this year and the next, the text `name`
// leading its first field.
MasterRecord LastingRecord(const std::string& name);

// Writes a master of `records` distinct records (each one's number leads
// its first field; a third are vacant, a seventh expired) to `oldMaster`,
// and the new master a purge makes of it to `newMaster`.
void WriteLargeMasters(int64_t records, const std::string& oldMaster, const std::string& newMaster);

// A purge case (lifecycle_check.h) over such a master of `records`, kept
// beside DATA and copied in afresh by Lay for each run (a link would give
// the master a second name, which a purge refuses); its digest was taken
// first, so a run that wrote into it would still be caught.
struct LargePurgeCase {
  explicit LargePurgeCase(int64_t records);
  ~LargePurgeCase();
  void Lay();
  TempDir dir;
  PurgeCase purge;
  std::string oldMasterFile;
};
