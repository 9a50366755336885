#include "master/recovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "host/disk.h"
#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/own_bytes_note.h"
#include "master/purge_pass.h"

namespace {

enum class Action {
  kNothingToRecover,  // no backup
  kRenameBack,        // no master: the backup takes its name
  kDropBackupName,    // both names hold the old master: the backup's goes
  kReplaceMaster,     // the backup replaces a master that holds nothing more
  kDropNewMaster,     // the old master is back; the backup's name holds nothing more
  kDropOldMaster,     // the complete new master is in place (and what another program added)
  kMerge,             // the old master, and after it what another program added to the master
  kDropMergedMaster,  // a merge exchanged in: the new master it merged from, under the backup's
                      // name
  kRefused,           // `refusal` says why
};

struct Plan {
  Action action = Action::kNothingToRecover;
  StopLines refusal;        // why: the first lines of the stop and the last of the advice
  HostDirectory directory;  // the data directory, held by the lock
  HostFile backup, master;
  std::string backupHostPath, masterHostPath;
  // kMerge: the old master's length in the backup, and the bytes of the
  // master that another program added (the run's own noted apart).
  int64_t oldMasterLength = 0;
  ByteRanges added;
  int64_t mergedAlready = 0;  // of what the merge writes, the bytes a merge cut off wrote
  int64_t merged = 0;         // kDropMergedMaster: the records another program added, merged
  bool inUse = false;         // refused for another program's open of either file
};

// "MASTER holds records that BACKUP lacks, from record N.": the record from
// which a merge by hand takes the master's records.
std::string LacksLine(const std::string& masterPath, const std::string& backupPath,
                      int64_t lacking) {
  return masterPath + " holds records that " + backupPath + " lacks, from record " +
         std::to_string(lacking) + ".";
}

// "Bytes B1 to B2 and B3 to B4 of FILE are WHOSE.": where a merge by hand
// finds them.
std::string BytesLine(const ByteRanges& ranges, const std::string& path, const std::string& whose) {
  std::string line = "Bytes ";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) line += i + 1 == ranges.size() ? " and " : ", ";
    line += std::to_string(ranges[i].from) + " to " + std::to_string(ranges[i].to);
  }
  return line + " of " + path + " are " + whose + ".";
}

// The plan refused, for `why`.
Plan Refused(Plan plan, const StopLines& why) {
  plan.action = Action::kRefused;
  plan.refusal = why;
  return plan;
}

// Opens `file` alone: no lines when it is held, else why it cannot be
// (and what follows that line: its holders, or the host's reason).
StopLines HoldAlone(PurgeRun& run, const HostDirectory& directory, const std::string& file,
                    const std::string& path, HostFile* held, bool* inUse,
                    OpenMode mode = OpenMode::kReadOnly) {
  std::string reason;
  SoleOpen opened = OpenAlone(directory, file, Hold::kLeased, held, &reason, mode);
  *inUse = *inUse || opened == SoleOpen::kInUse;
  StopLines why = NotHeldAloneLines(run, opened, path, directory, file, reason);
  if (why.empty()) return {};
  // Open all the same, and of no use without its lease.
  if (opened == SoleOpen::kNotHeld) CloseFile(held, &reason);
  return why;
}

// The bytes of [0, length) outside `ranges` (in order, apart, inside it).
ByteRanges OutsideOf(const ByteRanges& ranges, int64_t length) {
  ByteRanges outside;
  int64_t from = 0;
  for (const ByteRange& range : ranges) {
    if (range.from > from) outside.push_back({from, range.from});
    from = range.to;
  }
  if (length > from) outside.push_back({from, length});
  return outside;
}

int64_t LengthOf(const ByteRanges& ranges) {
  int64_t length = 0;
  for (const ByteRange& range : ranges) length += range.to - range.from;
  return length;
}

// The record file of `file` read as the bytes `ranges` picks out (none:
// no bytes at all).
RecordFile PartOf(HostFile file, const std::string& hostPath, const std::string& writtenPath,
                  const ByteRanges& ranges) {
  RecordFile part = RecordFileOn(file, hostPath, writtenPath);
  part.only = ranges.empty() ? ByteRanges{{0, 0}} : ranges;
  return part;
}

bool ZerosOnly(const MasterRecord* record) {
  const char* bytes = reinterpret_cast<const char*>(record);
  for (size_t i = 0; i < kRecordLength; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Reads record n; a failed read, or a part-record where none may be, ends
// the run.
RecordRead Read(PurgeRun& run, RecordFile& records, int64_t n, const MasterRecord** record,
                bool partRecordAllowed) {
  std::string reason;
  RecordRead read = ReadRecord(records, n, record, &reason);
  if (read == RecordRead::kFailed || (read == RecordRead::kPartRecord && !partRecordAllowed)) {
    FailureStop(run, {RecordReadError(n, records.writtenPath, reason)});
  }
  return read;
}

void WrittenPart(const MasterRecord* record, int64_t n, size_t length, size_t* from, size_t* to);

// What a merge finds written by a merge before it.
struct MergeBegun {
  bool begun = false;     // the bytes are the first of what the merge writes, as below
  int64_t exact = 0;      // of them, the first whole records written byte for byte
  bool complete = false;  // they hold all of it, byte for byte
  int64_t records = 0;    // the records the merge writes
};

// Whether the records of `begun` (read from byte `from` of its file on) are
// the first of what a merge writes there of the records of `added`
// (records of zeros left out), but for zeros where a power cut left them
// unwritten (a record's zeros from its start to a 512-byte boundary of the
// file, or from one to its end, and a record of zeros only); the last of
// them may be cut short, as a power cut cuts a write.
MergeBegun MergeBegunAs(PurgeRun& run, RecordFile added, RecordFile begun, int64_t from) {
  MergeBegun merge;
  const MasterRecord* wanted;
  const MasterRecord* found;
  int64_t next = 1;  // the record of `added` after the last one taken
  // The next record the merge writes; false when none is left.
  auto take = [&] {
    for (;; ++next) {
      if (Read(run, added, next, &wanted, false) != RecordRead::kFound) return false;
      if (!ZerosOnly(wanted)) {
        ++next;
        return true;
      }
    }
  };
  bool exact = true;
  for (int64_t m = 1;; ++m) {
    RecordRead read = Read(run, begun, m, &found, true);
    if (read == RecordRead::kEnd) break;
    if (!take()) return merge;
    ++merge.records;
    size_t length = read == RecordRead::kPartRecord ? static_cast<size_t>(begun.partRecordLength)
                                                    : kRecordLength;
    size_t part, end;
    WrittenPart(found, from / kRecordBytes + m, length, &part, &end);
    if (part < end && std::memcmp(reinterpret_cast<const char*>(wanted) + part,
                                  reinterpret_cast<const char*>(found) + part, end - part) != 0)
      return merge;
    exact = exact && read == RecordRead::kFound && part == 0 && end == kRecordLength;
    if (exact) merge.exact = m * kRecordBytes;
    if (read == RecordRead::kPartRecord) break;
  }
  merge.begun = true;
  bool more = take();
  merge.complete = exact && !more;
  for (; more; more = take()) ++merge.records;
  return merge;
}

// One of the two files as a note of a stopped run's own bytes sees it.
struct NotedFile {
  HostFile file;
  const std::string& hostPath;
  const std::string& path;  // as written
  int64_t length;
};

// The note of a stopped run's own bytes that `carrier` holds, where it
// names `named` as its new master by what survives an unmount and a mount
// (its inode and the time it was made: a btrfs is given another device
// number at its next mount) and fits both files (its own bytes within
// `named`, the old master's length whole records within `carrier`); false
// where there is none or it does not.
bool NoteNaming(PurgeRun& run, const NotedFile& carrier, const NotedFile& named, OwnBytes* noted) {
  std::string reason, note;
  NoteRead read = ReadNote(carrier.file, kOwnBytesNote, &note, &reason);
  if (read == NoteRead::kFailed)
    FailureStop(run, {HostError("reading the notes of", carrier.path, reason)});
  FileIdentity identity;
  return read != NoteRead::kNone && OwnBytesFromNote(note, noted) &&
         IdentityOf(named.file, &identity, &reason) && identity.inode == noted->newMaster.inode &&
         identity.born == noted->newMaster.born &&
         (noted->own.empty() || noted->own.back().to <= named.length) &&
         HoldsWholeRecords(noted->oldMasterLength) && carrier.length >= noted->oldMasterLength;
}

// The first record of the run's part of `named` (`noted`'s own bytes) that
// is not, in order, what a purge keeps of the old master, the first bytes
// of `carrier`; 0 where every one is.
int64_t NotedPartLacking(PurgeRun& run, const NotedFile& carrier, const NotedFile& named,
                         const OwnBytes& noted, const FullDate& today) {
  RecordFile own = PartOf(named.file, named.hostPath, named.path, noted.own);
  RecordFile oldMaster =
      PartOf(carrier.file, carrier.hostPath, carrier.path, {{0, noted.oldMasterLength}});
  return FirstRecordLacking(run, own, oldMaster, today);
}

// Where the backup's note of a stopped run's own bytes names the master as
// it is, the plan of the merge (kMerge, or kRefused); kNothingToRecover
// where there is no such note, or it names another file, or bytes the
// master no longer holds: the proofs without it decide then.
Plan PlanMerge(PurgeRun& run, Plan plan, const std::string& masterPath,
               const std::string& backupPath, int64_t backupLength, int64_t masterLength,
               const FullDate& today) {
  const NotedFile master{plan.master, plan.masterHostPath, masterPath, masterLength};
  const NotedFile backup{plan.backup, plan.backupHostPath, backupPath, backupLength};
  OwnBytes noted;
  if (!NoteNaming(run, backup, master, &noted)) return plan;
  // The run's part must still be, in order, what a purge keeps of the old
  // master; all else is the other program's, whole records.
  int64_t lacking = NotedPartLacking(run, backup, master, noted, today);
  if (lacking != 0) return Refused(plan, {LacksLine(masterPath, backupPath, lacking)});
  plan.added = OutsideOf(noted.own, masterLength);
  if (!HoldsWholeRecords(LengthOf(plan.added)))
    return Refused(
        plan, {"What another program added to " + masterPath + " is not a whole number of records.",
               BytesLine(plan.added, masterPath, "another program's")});
  plan.oldMasterLength = noted.oldMasterLength;
  // A merge cut off before its end left the first of them in the backup
  // already, perhaps with zeros where a power cut left them unwritten;
  // anything else after the old master is another program's, and no byte
  // of it is written over.
  MergeBegun begun;
  if (backupLength > noted.oldMasterLength)
    begun = MergeBegunAs(run, PartOf(plan.master, plan.masterHostPath, masterPath, plan.added),
                         PartOf(plan.backup, plan.backupHostPath, backupPath,
                                {{noted.oldMasterLength, backupLength}}),
                         noted.oldMasterLength);
  if (backupLength > noted.oldMasterLength && !begun.begun)
    return Refused(plan, {backupPath + " holds more than the old master.",
                          BytesLine({{noted.oldMasterLength, backupLength}}, backupPath,
                                    "another program's")});
  // What it wrote byte for byte is not written again; the rest is.
  plan.mergedAlready = begun.exact;
  plan.action = Action::kMerge;
  return plan;
}

// A merge cut off between its exchange and its delete: under the master's
// name the old master and after it what another program added, still
// carrying the stopped run's note, which names the file under the backup's
// name, the new master the merge took those records from. Proved as the
// merge was planned, the other way round: the backup's own part is, in
// order, what a purge keeps of the master's first bytes, the old master's
// length; and the master's bytes after them begin with exactly what the
// merge writes of the backup's other bytes (records of zeros left out).
// kNothingToRecover where there is no such note or the proof fails: the
// proofs without it decide then.
Plan PlanMergedInPlace(PurgeRun& run, Plan plan, const std::string& masterPath,
                       const std::string& backupPath, int64_t backupLength, int64_t masterLength,
                       const FullDate& today) {
  const NotedFile master{plan.master, plan.masterHostPath, masterPath, masterLength};
  const NotedFile backup{plan.backup, plan.backupHostPath, backupPath, backupLength};
  OwnBytes noted;
  if (!NoteNaming(run, master, backup, &noted) ||
      NotedPartLacking(run, master, backup, noted, today) != 0)
    return plan;
  ByteRanges added = OutsideOf(noted.own, backupLength);
  if (!HoldsWholeRecords(LengthOf(added))) return plan;
  int64_t from = noted.oldMasterLength;
  int64_t records =
      MergeBegunAs(run, PartOf(plan.backup, plan.backupHostPath, backupPath, added),
                   PartOf(plan.master, plan.masterHostPath, masterPath, {{from, from}}), from)
          .records;
  int64_t to = from + records * kRecordBytes;
  if (masterLength < to ||
      !MergeBegunAs(run, PartOf(plan.backup, plan.backupHostPath, backupPath, added),
                    PartOf(plan.master, plan.masterHostPath, masterPath, {{from, to}}), from)
           .complete)
    return plan;
  plan.merged = records;
  plan.action = Action::kDropMergedMaster;
  return plan;
}

// Looks at both files, holding them alone, and decides; changes nothing.
Plan PlanRecovery(PurgeRun& run, const HostDirectory& directory, const std::string& masterPath,
                  const std::string& backupPath, const FullDate& today) {
  Plan plan;
  plan.directory = directory;
  plan.backupHostPath = HostPathFor(backupPath);
  plan.masterHostPath = HostPathFor(masterPath);
  if (!FileIsThere(backupPath)) return plan;
  // For writing too, where the old master may get what another program
  // added to the master after it (kMerge).
  StopLines refusal = HoldAlone(run, directory, plan.backupHostPath, backupPath, &plan.backup,
                                &plan.inUse, OpenMode::kReadWrite);
  if (!refusal.empty()) return Refused(plan, refusal);
  std::string reason;
  FileStamp stamp;
  if (!StampOf(plan.backup, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", backupPath, reason)});
  // A part-record is no reason to refuse only where the backup's name is
  // all that goes (below).
  bool wholeRecords = HoldsWholeRecords(stamp.length);
  EntryKind kind;
  if (!ExamineEntry(directory, plan.masterHostPath, &kind, &reason))
    FailureStop(run, {HostError("looking for", masterPath, reason)});
  if (!wholeRecords && kind != EntryKind::kPlainFile)
    return Refused(plan, {PartRecordLine(backupPath)});
  if (kind == EntryKind::kNothing) {
    plan.action = Action::kRenameBack;
    return plan;
  }
  if (kind == EntryKind::kOther) return Refused(plan, {NotPlainFile(masterPath)});
  // One file under both names (a link stood in for a rename and its old
  // name's delete never came): the master's name is not opened again,
  // since the backup's hold would refuse that as another program's open.
  if (NameHolds(directory, plan.masterHostPath, plan.backup)) {
    if (!wholeRecords) return Refused(plan, {PartRecordLine(backupPath)});
    plan.action = Action::kDropBackupName;
    return plan;
  }
  refusal = HoldAlone(run, directory, plan.masterHostPath, masterPath, &plan.master, &plan.inUse);
  if (!refusal.empty()) return Refused(plan, refusal);
  if (SameFile(plan.master, plan.backup)) {
    if (!wholeRecords) return Refused(plan, {PartRecordLine(backupPath)});
    plan.action = Action::kDropBackupName;
    return plan;
  }
  FileStamp masterStamp;
  if (!StampOf(plan.master, &masterStamp, &reason))
    FailureStop(run, {HostError("reading the length of", masterPath, reason)});
  Plan merged =
      PlanMergedInPlace(run, plan, masterPath, backupPath, stamp.length, masterStamp.length, today);
  if (merged.action != Action::kNothingToRecover) return merged;
  Plan merge =
      PlanMerge(run, plan, masterPath, backupPath, stamp.length, masterStamp.length, today);
  if (merge.action != Action::kNothingToRecover) return merge;
  // Each proof reads its second file as whole records only.
  RecordFile master = RecordFileOn(plan.master, plan.masterHostPath, masterPath);
  RecordFile backup = RecordFileOn(plan.backup, plan.backupHostPath, backupPath);
  bool complete = false;
  int64_t lacking = wholeRecords ? FirstRecordLacking(run, master, backup, today, &complete) : -1;
  // The master holds nothing the backup lacks: the backup goes back, or,
  // where the master is the whole of what the purge keeps of it (the
  // complete new master in place), the backup holds only what the purge
  // dropped and goes.
  if (lacking == 0) {
    plan.action = complete ? Action::kDropOldMaster : Action::kReplaceMaster;
    return plan;
  }
  // The same proof the other way round: the old master in place, a new
  // master's records (some or all) under the backup's name.
  RecordFile newMaster = RecordFileOn(plan.backup, plan.backupHostPath, backupPath);
  RecordFile oldMaster = RecordFileOn(plan.master, plan.masterHostPath, masterPath);
  if (HoldsWholeRecords(masterStamp.length) &&
      FirstRecordLacking(run, newMaster, oldMaster, today) == 0) {
    plan.action = Action::kDropNewMaster;
    return plan;
  }
  // The complete new master in place, and after it what another program
  // added since.
  if (complete) {
    plan.action = Action::kDropOldMaster;
    return plan;
  }
  if (!wholeRecords) return Refused(plan, {PartRecordLine(backupPath)});
  return Refused(plan, {LacksLine(masterPath, backupPath, lacking)});
}

// The bytes of record n (its first `length`) that a power cut may not have
// left unwritten: a file system that lost some of a file's later writes
// reads their blocks as zeros (or holes), and its smallest block is a
// sector. Zeros from the record's start up to a sector boundary of the file,
// or from one to the record's end, are taken as never written; a record
// shorter than a sector crosses one boundary at most. Sets [*from, *to).
void WrittenPart(const MasterRecord* record, int64_t n, size_t length, size_t* from, size_t* to) {
  constexpr int64_t kSector = 512;
  const char* bytes = reinterpret_cast<const char*>(record);
  size_t lead = 0, trail = 0;
  while (lead < length && bytes[lead] == 0) ++lead;
  while (trail < length - lead && bytes[length - 1 - trail] == 0) ++trail;
  int64_t start = (n - 1) * static_cast<int64_t>(kRecordLength);
  auto boundary = static_cast<size_t>((start / kSector + 1) * kSector - start);
  *from = boundary <= lead ? boundary : 0;
  *to = boundary < length && boundary >= length - trail ? boundary : length;
  if (lead == length) *from = *to = length;
}

// Whether one purge could have kept exactly the records a master copied
// of its backup's first ones: a purge on some day of this year or the last
// keeps each record dated that day or later (master/purge_pass.h), so one
// such cutoff must lie after the date of every record it passed over (a
// vacant one aside) and at or before the date of every record it copied.
// A record re-posted by another program after the copied ones, or copied
// out of its place, breaks it.
class CutoffProof {
 public:
  explicit CutoffProof(int todayYear) : years_{todayYear - 1, todayYear} {}

  void PassedOver(const MasterRecord& record) {
    if (Vacant(record)) return;
    for (int i = 0; i < 2; ++i) {
      std::optional<FullDate> date = RecordDate(record.date, years_[i]);
      // A field that is no date is deleted by every cutoff.
      if (date && (!latestPassed_[i] || *date > *latestPassed_[i])) latestPassed_[i] = date;
    }
  }

  void Copied(const MasterRecord& record) {
    for (int i = 0; i < 2; ++i) {
      std::optional<FullDate> date = RecordDate(record.date, years_[i]);
      if (Vacant(record) || !date) {
        ruledOut_[i] = true;
      } else if (!earliestCopied_[i] || *date < *earliestCopied_[i]) {
        earliestCopied_[i] = date;
      }
    }
  }

  // With `latest`, the cutoff must be on or before it too: a purge that ran
  // by then.
  bool Holds(const FullDate* latest = nullptr) const {
    for (int i = 0; i < 2; ++i) {
      if (ruledOut_[i]) continue;
      FullDate latestCutoff{years_[i], 99, 99};
      if (earliestCopied_[i]) latestCutoff = std::min(latestCutoff, *earliestCopied_[i]);
      if (latest != nullptr) latestCutoff = std::min(latestCutoff, *latest);
      if (latestCutoff.year < years_[i]) continue;
      if (!latestPassed_[i] || *latestPassed_[i] < latestCutoff) return true;
    }
    return false;
  }

 private:
  static bool Vacant(const MasterRecord& record) {
    return std::memcmp(record.code, "00000", kCodeWidth) == 0;
  }
  int years_[2];
  std::optional<FullDate> latestPassed_[2], earliestCopied_[2];
  bool ruledOut_[2] = {false, false};
};

}  // namespace

int64_t FirstRecordLacking(PurgeRun& run, RecordFile& master, RecordFile& backup,
                           const FullDate& today, bool* complete) {
  CutoffProof cutoff(today.year);
  int64_t next = 1;  // the backup record after the last one matched
  // A record of zeros stands for one of the backup's that the purge kept,
  // and one matched on its written part alone may stand for a later one
  // than it matched: the records passed over up to the next match need not
  // be deleted ones.
  bool uncertainSinceMatch = false;
  const MasterRecord* wanted;
  const MasterRecord* candidate;
  if (complete != nullptr) *complete = false;
  // Every master record so far written whole and matched whole: none is
  // zeros a power cut may have left in a record's place.
  bool exact = true;
  // Whether every backup record from `next` on is one the purge passed
  // over: the master's records so far are all that one purge kept.
  auto allPassedOver = [&] {
    if (!exact) return false;
    for (; Read(run, backup, next, &candidate, false) != RecordRead::kEnd; ++next)
      cutoff.PassedOver(*candidate);
    return cutoff.Holds(&today);
  };
  for (int64_t n = 1;; ++n) {
    RecordRead read = Read(run, master, n, &wanted, true);
    if (read == RecordRead::kEnd) {
      if (complete != nullptr) *complete = allPassedOver();
      return 0;
    }
    size_t length = read == RecordRead::kPartRecord ? static_cast<size_t>(master.partRecordLength)
                                                    : kRecordLength;
    size_t from, to;
    WrittenPart(wanted, n, length, &from, &to);
    if (from >= to) {  // zeros only: nobody's data
      exact = false;
      if (read == RecordRead::kPartRecord) return 0;
      uncertainSinceMatch = true;
      continue;
    }
    for (;; ++next) {
      if (Read(run, backup, next, &candidate, false) == RecordRead::kEnd) {
        // Nothing of the backup's is left for it: what came before it is
        // the whole purge where every record the search went past is one
        // the purge passed over.
        if (complete != nullptr) *complete = exact && cutoff.Holds(&today);
        return n;
      }
      if (std::memcmp(reinterpret_cast<const char*>(wanted) + from,
                      reinterpret_cast<const char*>(candidate) + from, to - from) == 0)
        break;
      if (!uncertainSinceMatch) cutoff.PassedOver(*candidate);
    }
    if (read == RecordRead::kPartRecord) return 0;
    uncertainSinceMatch = from != 0 || to != kRecordLength;
    if (uncertainSinceMatch) exact = false;
    if (!uncertainSinceMatch) {
      cutoff.Copied(*candidate);
      if (!cutoff.Holds()) return n;
    }
    ++next;
  }
}

namespace {

// Writes after the old master in the backup (from its noted length on) the
// records that another program added to the master, each once and in
// order, records of zeros left out, and flushes the backup; how many. The
// first of them a merge cut off already wrote (Plan::mergedAlready) are
// not written again.
int64_t AppendAdded(PurgeRun& run, Plan& plan) {
  RecordFile added = PartOf(plan.master, plan.masterHostPath, run.masterPath, plan.added);
  int64_t at = plan.oldMasterLength;
  int64_t written = plan.oldMasterLength + plan.mergedAlready;
  int64_t kept = 0;
  std::string reason;
  const MasterRecord* records;
  int64_t count;
  for (int64_t n = 1;; n += count) {
    RecordRead read = ReadRecords(added, n, &records, &count, &reason);
    if (read == RecordRead::kEnd) break;
    if (read != RecordRead::kFound) FailureStop(run, {RecordReadError(n, run.masterPath, reason)});
    for (int64_t i = 0; i < count;) {
      int64_t end = i;
      while (end < count && !ZerosOnly(records + end)) ++end;
      // Of this run of records, those past what the backup holds already.
      int64_t length = (end - i) * kRecordBytes;
      int64_t skip = std::min(length, std::max<int64_t>(written - at, 0));
      const char* bytes = reinterpret_cast<const char*>(records + i);
      if (length > skip && !WriteAt(plan.backup, bytes + skip, length - skip, at + skip, &reason))
        FailureStop(run, {HostError("writing", run.backupPath, reason)});
      at += length;
      kept += end - i;
      i = end + 1;  // past the record of zeros
    }
  }
  // Bytes written into the file that becomes the only holder of the
  // records are on stable storage before the step that drops the other.
  if (!SyncFile(plan.backup, &reason))
    FailureStop(run, {HostError("flushing", run.backupPath, reason)});
  return kept;
}

// Puts the backup under the master's name in place of the master. On
// Linux the two names exchange their files (PutInPlaceOf), so that the
// master's name holds a file at every instant, and an open of the master
// that began before the exchange, waiting on its lease, would complete once
// the recovery ends on a file that no name holds: false then, the names
// back as they were, for that open to complete on the master. (Windows,
// whose held files no other program can open, deletes the master first.)
bool PutBackupInPlace(PurgeRun& run, Plan& plan, const std::string& restored) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  std::string reason;
  std::string renaming = backupPath + " to " + masterPath;
  switch (PutInPlaceOf(plan.directory, plan.backup, plan.backupHostPath, &plan.master,
                       plan.masterHostPath, &reason)) {
    case InPlace::kUnchanged:
    case InPlace::kNameFree: FailureStop(run, {HostError("renaming", renaming, reason)});
    case InPlace::kReplaced: return true;
    case InPlace::kExchanged: break;
    // A file system with no exchange of names (ext2): the backup renamed
    // over the master in one step, as before there was an exchange.
    case InPlace::kNotOffered:
      if (!RenameReplacing(plan.directory, plan.backup, &plan.master, plan.backupHostPath,
                           plan.masterHostPath, &reason))
        FailureStop(run, {HostError("renaming", renaming, reason)});
      return true;
  }
  if (OpenedElsewhere(plan.master)) {
    if (PutInPlaceOf(plan.directory, plan.master, plan.backupHostPath, &plan.backup,
                     plan.masterHostPath, &reason) != InPlace::kExchanged)
      FailureStop(run, {HostError("renaming", masterPath + " to " + backupPath, reason), restored});
    return false;
  }
  if (!RemoveFile(plan.directory, plan.master, plan.backupHostPath, &reason))
    FailureStop(run, {HostError("deleting", backupPath, reason), restored});
  return true;
}

// The restored master carries no note of the stopped run on. It goes only
// once the other file's delete is on the disk: until then the note is
// what proves, after a power cut, that a merge was exchanged in
// (PlanMergedInPlace); and it is flushed, so that a power cut after the
// recovery's end cannot bring it back.
void DropNote(PurgeRun& run, HostFile restored, const std::string& done) {
  std::string reason, note;
  NoteRead read = ReadNote(restored, kOwnBytesNote, &note, &reason);
  if (read == NoteRead::kNone) return;
  if (read == NoteRead::kFailed || !RemoveNote(restored, kOwnBytesNote, &reason))
    FailureStop(run, {HostError("removing the purge's note from", run.masterPath, reason), done});
  if (!SyncFile(restored, &reason))
    FailureStop(run, {HostError("flushing", run.masterPath, reason), done});
}

// How often and how long apart a recovery that an open of the master
// raced looks at the files again, once that open has gone through.
constexpr int kRecoveryAttempts = 10;
constexpr std::chrono::milliseconds kBetweenAttempts{50};

}  // namespace

void RecoverMaster(PurgeRun& run, const HostDirectory& directory, const FullDate& today) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  for (int attempt = 1;; ++attempt) {
    Plan plan = PlanRecovery(run, directory, masterPath, backupPath, today);
    if (plan.action == Action::kNothingToRecover) {
      run.screen.WriteLine("Nothing to recover: no " + backupPath + ".");
      return;
    }
    // Another program's open, of either file, is let through, and the
    // files looked at again a moment later, a few times.
    auto again = [&](const std::string& opened) {
      std::string reason;
      if (plan.backup.handle != -1) CloseFile(&plan.backup, &reason);
      if (plan.master.handle != -1) CloseFile(&plan.master, &reason);
      if (attempt == kRecoveryAttempts)
        FailureStop(run, {HostError("reading", opened, kOpenedElsewhere)});
      std::this_thread::sleep_for(kBetweenAttempts);
    };
    if (plan.action == Action::kRefused && plan.inUse && attempt < kRecoveryAttempts) {
      again(backupPath);
      continue;
    }
    if (plan.action == Action::kRefused) FatalStop(run, plan.refusal);
    StopIfAsked(run);
    if (OpenedElsewhere(plan.backup)) {
      again(backupPath);
      continue;
    }
    if (plan.master.handle != -1 && OpenedElsewhere(plan.master)) {
      again(masterPath);
      continue;
    }
    // The names must still hold the files planned on: a rename by another
    // program since would have the recovery replace a file it never read.
    if (!NameHolds(directory, plan.backupHostPath, plan.backup))
      FailureStop(run, {HostError("reading", backupPath, kReplacedDuringRecovery)});
    if (plan.master.handle != -1 && !NameHolds(directory, plan.masterHostPath, plan.master))
      FailureStop(run, {HostError("reading", masterPath, kReplacedDuringRecovery)});
    if (plan.action == Action::kDropBackupName &&
        !NameHolds(directory, plan.masterHostPath, plan.backup))
      FailureStop(run, {HostError("reading", masterPath, kReplacedDuringRecovery)});

    std::string reason;
    std::string renaming = backupPath + " to " + masterPath;
    std::string restored =
        plan.action == Action::kDropNewMaster || plan.action == Action::kDropMergedMaster
            ? "Deleted " + backupPath + ", the new master of an unfinished purge."
        : plan.action == Action::kDropOldMaster
            ? "Deleted " + backupPath + ", the old master; the new master is complete."
            : "Restored " + masterPath + " from " + backupPath + ".";
    int64_t added = 0;
    switch (plan.action) {
      case Action::kRenameBack: {
        // Left under both names, the file is found so by the next recovery,
        // which drops the backup's.
        Renamed renamed =
            RenameFile(directory, plan.backup, plan.backupHostPath, plan.masterHostPath, &reason);
        StopIfNotRenamed(run, renamed, renaming, reason);
        break;
      }
      case Action::kDropBackupName:
      case Action::kDropNewMaster:
      case Action::kDropOldMaster:
      case Action::kDropMergedMaster:
        added = plan.merged;
        if (!RemoveFile(directory, plan.backup, plan.backupHostPath, &reason))
          FailureStop(run, {HostError("deleting", backupPath, reason)});
        break;
      case Action::kMerge: added = AppendAdded(run, plan); [[fallthrough]];
      case Action::kReplaceMaster:
        if (PutBackupInPlace(run, plan, restored)) break;
        again(masterPath);
        continue;
      default: break;
    }
    if (!SyncDirectoryOf(directory, plan.masterHostPath, &reason))
      FailureStop(run, {HostError("flushing the directory of", masterPath, reason), restored});
    if (plan.action == Action::kMerge || plan.action == Action::kReplaceMaster)
      DropNote(run, plan.backup, restored);
    if (plan.action == Action::kDropMergedMaster) DropNote(run, plan.master, restored);
    run.screen.WriteLine(restored);
    if (added > 0)
      run.screen.WriteLine("Kept " + std::to_string(added) +
                           (added == 1 ? " record that" : " records that") +
                           " another program added.");
    if (plan.action == Action::kDropNewMaster || plan.action == Action::kDropMergedMaster)
      run.screen.WriteLine(kAsBefore);
    // The purge's work stands where the old master is the one deleted.
    if (plan.action != Action::kDropOldMaster) run.screen.WriteLine(kRunAgain);
    return;
  }
}

RecoveryOutlook RecoveryAdvice(PurgeRun& run, const HostDirectory& directory) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  Plan plan = PlanRecovery(run, directory, masterPath, backupPath, TakeToday());
  std::string reason;
  if (plan.backup.handle != -1) CloseFile(&plan.backup, &reason);
  if (plan.master.handle != -1) CloseFile(&plan.master, &reason);
  std::string recover = "Run " + AdvisedCommand(run, "--recover");
  if (plan.action == Action::kDropOldMaster) return {true, {recover + " to finish the purge."}};
  if (plan.action != Action::kRefused) return {true, {recover + " to restore " + backupPath + "."}};
  StopLines advice = {"--recover cannot restore " + backupPath + ":"};
  advice.insert(advice.end(), plan.refusal.begin(), plan.refusal.end());
  return {false, advice};
}
