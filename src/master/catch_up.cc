#include "master/catch_up.h"

#include <algorithm>
#include <cstring>

#include "host/host_error.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/purge_pass.h"
#include "master/retained_count.h"

namespace {

// The master's records read from here on: the bytes [from, to) of it.
void Pick(RecordFile& records, int64_t from, int64_t to) {
  records.only = {{from, to}};
  records.bufferFirst = 1;
  records.bufferCount = 0;
}

// The first master record whose pass differs from what the new master
// holds, of the master's first `records`, and the new master's records
// before it; record 0 when every one agrees.
struct Change {
  int64_t record = 0;
  int64_t kept = 0;
};

Change FirstChange(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                   const FullDate& today, int64_t records) {
  DateCutoff cutoff = CutoffOf(today);
  Pick(input, 0, records * kRecordBytes);
  RecordFile received = RecordFileOn(output.file, output.hostPath, output.writtenPath);
  int64_t receivedRecords = output.writtenLength / kRecordBytes;
  BeginPass(held.pass, records * kRecordBytes);
  int64_t kept = 0;
  std::string reason;
  const MasterRecord* read;
  int64_t count;
  for (int64_t n = 1;; n += count) {
    PassAt(held.pass, (n - 1) * kRecordBytes);
    StopIfDisturbed(run, &held, input, &output);
    RecordRead got = ReadRecords(input, n, &read, &count, &reason);
    if (got == RecordRead::kEnd) break;
    if (got != RecordRead::kFound)
      FailureStop(run, {RecordReadError(n, input.writtenPath, reason)});
    for (int64_t i = 0; i < count; ++i) {
      if (Retained(read[i], cutoff) == 0) continue;
      if (kept == receivedRecords) return {n + i, kept};
      const MasterRecord* copy;
      if (ReadRecord(received, kept + 1, &copy, &reason) != RecordRead::kFound)
        FailureStop(run, {RecordReadError(kept + 1, output.writtenPath, reason)});
      if (std::memcmp(&read[i], copy, kRecordLength) != 0) return {n + i, kept};
      ++kept;
    }
  }
  // What the new master holds beyond them came of records that go now.
  if (kept < receivedRecords) return {records + 1, kept};
  return {};
}

// The ranges of `ranges` up to `length`.
ByteRanges Below(const ByteRanges& ranges, int64_t length) {
  ByteRanges below;
  for (ByteRange range : ranges) {
    if (range.from >= length) break;
    range.to = std::min(range.to, length);
    below.push_back(range);
  }
  return below;
}

// The new master cut back to its first `kept` records, and the totals to
// the pass of the master's records before `record`.
void CutBack(PurgeRun& run, HeldFiles& held, RecordFile& output, const Change& change,
             MasterPassed* passed, PurgeTotals* totals) {
  std::string reason;
  int64_t length = change.kept * kRecordBytes;
  if (!CutFileBack(output.file, length, &reason))
    FailureStop(run, {HostError("cutting back", output.writtenPath, reason)});
  output.writtenLength = length;
  output.bufferUnwritten = false;
  output.bufferCount = 0;
  output.landed = Below(output.landed, length);
  held.newMasterBound = length;
  held.newMasterOwn = output.landed;
  passed->records = change.record - 1;
  *totals = {passed->records, passed->records - change.kept, change.kept};
}

FileStamp StampOfMaster(PurgeRun& run, const RecordFile& input) {
  FileStamp stamp;
  std::string reason;
  if (!StampOf(input.file, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", input.writtenPath, reason)});
  return stamp;
}

// The part already passed read again and compared; from its first change,
// the new master cut back.
int64_t ProveAgainst(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                     const FullDate& today, const FileStamp& now, MasterPassed* passed,
                     PurgeTotals* totals) {
  WriteOutNewMaster(run, held, input, output);
  int64_t whole = now.length / kRecordBytes;
  Change change = FirstChange(run, held, input, output, today, std::min(passed->records, whole));
  if (change.record != 0) CutBack(run, held, output, change, passed, totals);
  passed->proven = now;
  passed->provenShows = LaterChangesShow(now);
  return change.record;
}

// The records after the part passed, up to the master's last whole one.
void PassAdded(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
               const FullDate& today, const FileStamp& now, MasterPassed* passed,
               PurgeTotals* totals) {
  int64_t whole = now.length / kRecordBytes;
  if (whole <= passed->records) return;
  Pick(input, passed->records * kRecordBytes, whole * kRecordBytes);
  PassRecords(run, input, &output, &held, today, totals);
  passed->records = whole;
}

}  // namespace

bool StampProves(const HeldFiles& held, const MasterPassed& passed, const FileStamp& now) {
  return !held.oldMasterWrittenElsewhere || (passed.provenShows && now == passed.proven);
}

FileStamp CatchUp(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                  const FullDate& today, Proof proof, bool stopped, MasterPassed* passed,
                  PurgeTotals* totals) {
  FileStamp now = StampOfMaster(run, input);
  if (stopped && !HoldsWholeRecords(now.length)) FatalStop(run, {PartRecordLine(run.masterPath)});
  // A master cut short has no part to add to: what is left is proved.
  bool shorter = now.length / kRecordBytes < passed->records;
  if ((proof == Proof::kWhereMoved || shorter) && !StampProves(held, *passed, now))
    ProveAgainst(run, held, input, output, today, now, passed, totals);
  PassAdded(run, held, input, output, today, now, passed, totals);
  return now;
}

int64_t ProveNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output,
                       const FullDate& today, MasterPassed* passed, PurgeTotals* totals) {
  FileStamp now = StampOfMaster(run, input);
  int64_t changed = ProveAgainst(run, held, input, output, today, now, passed, totals);
  PassAdded(run, held, input, output, today, now, passed, totals);
  return changed;
}
