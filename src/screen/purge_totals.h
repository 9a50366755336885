#pragma once

#include <cstdint>

// What a purge pass did, as the totals panel shows it. processed == deleted
// + retained. Wide enough for any file the host can hold.
struct PurgeTotals {
  int64_t processed = 0;  // records read from the backup
  int64_t deleted = 0;    // vacant or expired, dropped
  int64_t retained = 0;   // written to the new master
};
