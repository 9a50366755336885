#pragma once

// What a purge works on, built from readable parts: records from their code
// and date, masters from rows of them, and the configuration that points at
// a data directory.

#include <string>
#include <vector>

#include "host/disk.h"
#include "master/master_record.h"
#include "master/record_file.h"
#include "testing/test_files.h"

// One record from its readable parts; every other byte is filled with text
// that names the record, so that each record's bytes are distinct.
struct Row {
  std::string code;
  std::string date;  // the eight characters MM?DD?YY
  std::string text = "";
};
MasterRecord RecordOf(const Row& row);
std::string RecordBytes(const MasterRecord& record);
std::string MasterOf(const std::vector<Row>& rows);

// The record file at `path`, open in `mode`.
RecordFile OpenRecords(const std::string& path, OpenMode mode);

// The five items a configuration holds before the data directory, one a
// line: read past by the program, whatever they say.
extern const std::string kFiveItems;

// A configuration whose sixth item is `dataDirectory`, written to
// dir/SWAPWELL.CFG; returns its path.
std::string WriteConfig(const std::string& dir, const std::string& dataDirectory);

// The directory of a purge: SWAPWELL.CFG naming DATA\ and DATA/SWAPWELL.DAT
// holding `master`.
void LayPurge(const TempDir& dir, const std::string& master);
