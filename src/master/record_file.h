#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/disk.h"
#include "master/master_record.h"

// A file of 284-byte records by record number (from 1). Reads and writes go
// through a bounded buffer of the file's own, so a pass over the file costs
// one system call per kBufferRecords records and its memory does not grow
// with the file.
constexpr int64_t kBufferRecords = 1024;  // 284 KiB

struct RecordFile {
  HostFile file;
  std::string hostPath;     // where it is on this host
  std::string writtenPath;  // as the configuration wrote it, for reports
  std::vector<char> buffer;
  int64_t bufferFirst = 1;  // record number of the first record in `buffer`
  int64_t bufferCount = 0;  // records held in `buffer`
  bool bufferWritten = false;  // `buffer` holds records not yet in the file
};

bool OpenRecordFile(const std::string& hostPath, const std::string& writtenPath,
                    OpenMode mode, RecordFile* records, std::string* reason);

enum class RecordRead { kFound, kEnd, kFailed };

// kEnd when the file holds no record n. A part-record at the end of the file
// is no record: reading it fails with a reason that says so.
RecordRead ReadRecord(RecordFile& records, int64_t n, MasterRecord* record,
                      std::string* reason);

bool WriteRecord(RecordFile& records, int64_t n, const MasterRecord& record,
                 std::string* reason);

// Writes out the records the buffer holds.
bool WriteOutRecords(RecordFile& records, std::string* reason);

// Writes out what the buffer still holds, then closes.
bool CloseRecordFile(RecordFile& records, std::string* reason);
