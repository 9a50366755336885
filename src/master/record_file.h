#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/disk.h"
#include "master/master_record.h"

// A file of 284-byte records by record number (from 1). Reads and writes go
// through a bounded buffer of the file's own, so a pass over the file costs
// one system call per buffer of records and its memory does not grow with
// the file: kBufferRecords for the files a run reads, twice that for the
// new master, which the disk takes better in larger writes. The sizes are
// the smallest the benchmark found no slower than larger ones, so that the
// run's memory stays small (BENCHMARK.md).
constexpr int64_t kBufferRecords = 1024;                         // 284 KiB
constexpr int64_t kNewMasterBufferRecords = 2 * kBufferRecords;  // 568 KiB

// Memory that starts on a page boundary: the kernel copies a cached page of
// the file into a buffer that starts 8 or 16 bytes into a page (where
// operator new puts one) several times slower than into one that starts on
// a page boundary.
constexpr size_t kPageBytes = 4096;

template <typename T>
struct PageAlignedAllocator {
  using value_type = T;
  PageAlignedAllocator() = default;
  template <typename U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kPageBytes}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{kPageBytes}); }
  template <typename U>
  bool operator==(const PageAlignedAllocator<U>&) const {
    return true;
  }
};

struct RecordFile {
  HostFile file;
  std::string hostPath;     // where it is on this host
  std::string writtenPath;  // as the configuration wrote it, for reports
  std::vector<char, PageAlignedAllocator<char>> buffer;
  int64_t bufferFirst = 1;       // record number of the first record in `buffer`
  int64_t bufferCount = 0;       // records held in `buffer`
  bool bufferUnwritten = false;  // `buffer` holds records not yet in the file
  int64_t partRecordLength = 0;  // of the part-record that ends the file, once read
  int64_t writtenLength = 0;     // the bytes this run has written into the file
  // Where they landed in it: one range from 0 while no other program's
  // bytes came between (host/disk.h, WriteAt), another after each that did.
  ByteRanges landed;
  // The bytes that the file's records are read from, one range after
  // another: the whole file while none is given.
  ByteRanges only;
};

// The record file over `file`, which is open already, with a buffer of
// `bufferRecords`.
RecordFile RecordFileOn(HostFile file, const std::string& hostPath, const std::string& writtenPath,
                        int64_t bufferRecords = kBufferRecords);

// The bytes the file's records are read from (`only`, or the whole file as
// it is now); INT64_MAX where the file's length cannot be read.
int64_t PickedLength(const RecordFile& records);

enum class RecordRead { kFound, kEnd, kPartRecord, kFailed };

// Points *record at record n, inside the file's buffer: valid until the
// next call on `records`. kEnd when the file holds no record n. A
// part-record at the end of the file is no record: reading it gives
// kPartRecord, a reason that says so, and *record at its first
// records.partRecordLength bytes.
RecordRead ReadRecord(RecordFile& records, int64_t n, const MasterRecord** record,
                      std::string* reason);

// Points *first at record n and the records after it that the buffer holds,
// *count of them (at least one): valid until the next call on `records`.
// kEnd, kPartRecord and kFailed as ReadRecord gives them for record n.
RecordRead ReadRecords(RecordFile& records, int64_t n, const MasterRecord** first, int64_t* count,
                       std::string* reason);

// A file the run fills is filled in order, record after record, from the
// end of what it has written into it (a new master starts empty).
// AppendRecords puts as many of the `count` records from `run` into the
// buffer as it has room for, in one copy, and returns how many (at least
// one when BufferHasRoom); WriteOutRecords writes out what the buffer
// holds. Inline: the pass puts every run of kept records in with it.
inline bool BufferHasRoom(const RecordFile& records) {
  return !records.bufferUnwritten ||
         records.bufferCount < static_cast<int64_t>(records.buffer.size() / kRecordLength);
}
inline int64_t AppendRecords(RecordFile& records, const MasterRecord* run, int64_t count) {
  if (!records.bufferUnwritten) {
    records.bufferFirst = records.writtenLength / static_cast<int64_t>(kRecordLength) + 1;
    records.bufferCount = 0;
    records.bufferUnwritten = true;
  }
  int64_t room = static_cast<int64_t>(records.buffer.size() / kRecordLength) - records.bufferCount;
  int64_t put = count < room ? count : room;
  std::memcpy(records.buffer.data() + records.bufferCount * kRecordLength, run,
              put * kRecordLength);
  records.bufferCount += put;
  return put;
}
bool WriteOutRecords(RecordFile& records, std::string* reason);

// Writes out what the buffer still holds, then closes.
bool CloseRecordFile(RecordFile& records, std::string* reason);
