/*
 * Gives access to a file of records, numbered from 1, through one buffer that holds a run of
 * consecutive records. A read inside that run is answered from memory; another first writes out
 * what the buffer has unwritten and then refills it from the record asked for. Reads may be
 * confined to picked byte ranges, which then count as one continuous file, while writes go to
 * plain file offsets. Closing writes out the rest.
 */
#include "master/record_file.h"

#include <algorithm>
#include <cstring>

namespace {

// Record 1 is at 0, record 3 at 568.
int64_t OffsetOf(int64_t n) { return (n - 1) * kRecordBytes; }

// Reads as ReadAt does, from `offset` of the bytes that `records.only`
// picks out of the file.
int64_t ReadPicked(RecordFile& records, char* buffer, int64_t size, int64_t offset,
                   std::string* reason) {
  if (records.only.empty()) return ReadAt(records.file, buffer, size, offset, reason);
  int64_t done = 0;
  int64_t start = 0;  // where the range begins among the picked bytes
  for (const ByteRange& range : records.only) {
    int64_t length = range.to - range.from;
    // With ranges 0-284 and 568-852, a read of 568 bytes from 0 takes 284 from each. One of 284
    // bytes from offset 284 skips the first range and reads the file at 568.
    if (done < size && offset + done < start + length) {
      int64_t from = offset + done - start;
      int64_t wanted = std::min(size - done, length - from);
      int64_t got = ReadAt(records.file, buffer + done, wanted, range.from + from, reason);
      if (got < 0) return -1;
      done += got;
      // Going on would make `from` negative in the next range, since the bytes before it were not
      // all read.
      if (got < wanted) break;  // the file ends inside the range
    }
    start += length;
  }
  return done;
}

}  // namespace

bool WriteOutRecords(RecordFile& records, std::string* reason) {
  if (!records.bufferUnwritten) return true;
  int64_t size = records.bufferCount * kRecordBytes;
  int64_t offset = OffsetOf(records.bufferFirst);
  if (!WriteAt(records.file, records.buffer.data(), size, offset, reason, &records.landed))
    return false;
  records.writtenLength = offset + size;
  // The disk works on these records while the pass goes on, and the final
  // flush waits for little more than the last buffer.
  StartWriteBack(records.file, offset, size);
  // Cleared last: after a failed write the buffer still counts as unwritten, and a later call
  // tries the same bytes at the same offset.
  records.bufferUnwritten = false;
  return true;
}

RecordFile RecordFileOn(HostFile file, const std::string& hostPath, const std::string& writtenPath,
                        int64_t bufferRecords) {
  RecordFile records;
  records.file = file;
  records.hostPath = hostPath;
  records.writtenPath = writtenPath;
  records.buffer.assign(bufferRecords * kRecordBytes, 0);
  return records;
}

int64_t PickedLength(const RecordFile& records) {
  if (records.only.empty()) {
    FileStamp stamp;
    std::string reason;
    // The reason is dropped here; a caller sees a failure as the largest length there is.
    return StampOf(records.file, &stamp, &reason) ? stamp.length : INT64_MAX;
  }
  int64_t length = 0;
  for (const ByteRange& range : records.only) length += range.to - range.from;
  return length;
}

RecordRead ReadRecord(RecordFile& records, int64_t n, const MasterRecord** record,
                      std::string* reason) {
  bool held = n >= records.bufferFirst && n < records.bufferFirst + records.bufferCount;
  if (!held) {
    // The refill below overwrites the buffer, so unwritten records must reach the file first.
    if (!WriteOutRecords(records, reason)) return RecordRead::kFailed;
    int64_t got = ReadPicked(records, records.buffer.data(),
                             static_cast<int64_t>(records.buffer.size()), OffsetOf(n), reason);
    if (got < 0) return RecordRead::kFailed;
    records.bufferFirst = n;
    // Rounds down: 700 bytes give 2 records, and the 132 left over are reported as a part-record
    // when record 3 is asked for.
    records.bufferCount = got / kRecordBytes;
    if (records.bufferCount == 0) {
      if (got == 0) return RecordRead::kEnd;
      *reason = "the file ends in a part-record of " + std::to_string(got) + " bytes";
      records.partRecordLength = got;
      *record = reinterpret_cast<const MasterRecord*>(records.buffer.data());
      return RecordRead::kPartRecord;
    }
  }
  *record = reinterpret_cast<const MasterRecord*>(records.buffer.data() +
                                                  (n - records.bufferFirst) * kRecordBytes);
  return RecordRead::kFound;
}

RecordRead ReadRecords(RecordFile& records, int64_t n, const MasterRecord** first, int64_t* count,
                       std::string* reason) {
  // `*first` points into the buffer, so it holds until the next refill. With records 1 to 100
  // buffered, n = 40 gives a count of 61.
  RecordRead read = ReadRecord(records, n, first, reason);
  *count = read == RecordRead::kFound ? records.bufferFirst + records.bufferCount - n : 0;
  return read;
}

bool CloseRecordFile(RecordFile& records, std::string* reason) {
  bool written = WriteOutRecords(records, reason);
  std::string closeReason;
  // The file is closed even when the write failed, and the write's reason is then the one kept.
  bool closed = CloseFile(&records.file, &closeReason);
  if (written && !closed) *reason = closeReason;
  return written && closed;
}
