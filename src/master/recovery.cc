#include "master/recovery.h"

#include <cstring>

#include "host/disk.h"
#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"

namespace {

enum class Action {
  kNothingToRecover,  // no backup
  kRenameBack,        // no master: the backup takes its name
  kDropBackupName,    // both names hold the old master: the backup's goes
  kReplaceMaster,     // the backup replaces a master that holds nothing more
  kDropNewMaster,     // the old master is back; the backup's name holds nothing more
  kRefused,           // `refusal` says why
};

struct Plan {
  Action action = Action::kNothingToRecover;
  std::string refusal;      // why, the first line of the stop and the last of the advice
  HostDirectory directory;  // the data directory, held by the lock
  HostFile backup, master;
  std::string backupFile, masterFile;
};

// The plan refused, for `why`.
Plan Refused(Plan plan, const std::string& why) {
  plan.action = Action::kRefused;
  plan.refusal = why;
  return plan;
}

// Opens `file` alone: "" when it is held, else why it cannot be.
std::string HoldAlone(PurgeRun& run, const HostDirectory& directory, const std::string& file,
                      const std::string& path, HostFile* held) {
  std::string reason;
  SoleOpen opened = OpenAlone(directory, file, Hold::kLeased, held, &reason);
  std::string notHeld = WhyNotHeldAlone(run, opened, path, reason);
  // Open all the same, and of no use without its lease.
  if (opened == SoleOpen::kNotHeld) CloseFile(held, &reason);
  return notHeld;
}

// Looks at both files, holding them alone, and decides; changes nothing.
Plan PlanRecovery(PurgeRun& run, const HostDirectory& directory, const std::string& masterPath,
                  const std::string& backupPath) {
  Plan plan;
  plan.directory = directory;
  plan.backupFile = HostPathFor(backupPath);
  plan.masterFile = HostPathFor(masterPath);
  if (!FileIsThere(backupPath)) return plan;
  std::string refusal = HoldAlone(run, directory, plan.backupFile, backupPath, &plan.backup);
  if (!refusal.empty()) return Refused(plan, refusal);
  std::string reason;
  FileStamp stamp;
  if (!StampOf(plan.backup, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", backupPath, reason)});
  // A part-record is no reason to refuse only where the backup's name is
  // all that goes (below).
  bool wholeRecords = HoldsWholeRecords(stamp.length);
  EntryKind kind;
  if (!ExamineEntry(directory, plan.masterFile, &kind, &reason))
    FailureStop(run, {HostError("looking for", masterPath, reason)});
  if (!wholeRecords && kind != EntryKind::kPlainFile)
    return Refused(plan, PartRecordLine(backupPath));
  if (kind == EntryKind::kNothing) {
    plan.action = Action::kRenameBack;
    return plan;
  }
  if (kind == EntryKind::kOther) return Refused(plan, NotPlainFile(masterPath));
  // One file under both names (a link stood in for a rename and its old
  // name's delete never came): the master's name is not opened again,
  // since the backup's hold would refuse that as another program's open.
  if (NameHolds(directory, plan.masterFile, plan.backup)) {
    if (!wholeRecords) return Refused(plan, PartRecordLine(backupPath));
    plan.action = Action::kDropBackupName;
    return plan;
  }
  refusal = HoldAlone(run, directory, plan.masterFile, masterPath, &plan.master);
  if (!refusal.empty()) return Refused(plan, refusal);
  if (SameFile(plan.master, plan.backup)) {
    if (!wholeRecords) return Refused(plan, PartRecordLine(backupPath));
    plan.action = Action::kDropBackupName;
    return plan;
  }
  // Each proof reads its second file as whole records only.
  RecordFile master = RecordFileOn(plan.master, plan.masterFile, masterPath);
  RecordFile backup = RecordFileOn(plan.backup, plan.backupFile, backupPath);
  int64_t lacking = wholeRecords ? FirstRecordLacking(run, master, backup) : -1;
  if (lacking == 0) {
    plan.action = Action::kReplaceMaster;
    return plan;
  }
  // The same proof the other way round: a stop that had put the old master
  // back was cut off before it deleted the new master's first records,
  // which are now under the backup's name.
  FileStamp masterStamp;
  if (!StampOf(plan.master, &masterStamp, &reason))
    FailureStop(run, {HostError("reading the length of", masterPath, reason)});
  RecordFile newMaster = RecordFileOn(plan.backup, plan.backupFile, backupPath);
  RecordFile oldMaster = RecordFileOn(plan.master, plan.masterFile, masterPath);
  if (HoldsWholeRecords(masterStamp.length) && FirstRecordLacking(run, newMaster, oldMaster) == 0) {
    plan.action = Action::kDropNewMaster;
    return plan;
  }
  if (!wholeRecords) return Refused(plan, PartRecordLine(backupPath));
  return Refused(plan, masterPath + " holds records that " + backupPath + " lacks, from record " +
                           std::to_string(lacking) + ".");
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

}  // namespace

int64_t FirstRecordLacking(PurgeRun& run, RecordFile& master, RecordFile& backup) {
  int64_t next = 1;  // the backup record after the last one matched
  const MasterRecord* wanted;
  const MasterRecord* candidate;
  for (int64_t n = 1;; ++n) {
    RecordRead read = Read(run, master, n, &wanted, true);
    if (read == RecordRead::kEnd) return 0;
    size_t length = read == RecordRead::kPartRecord ? static_cast<size_t>(master.partRecordLength)
                                                    : kRecordLength;
    size_t from, to;
    WrittenPart(wanted, n, length, &from, &to);
    if (from >= to) {  // zeros only: nobody's data
      if (read == RecordRead::kPartRecord) return 0;
      continue;
    }
    for (;; ++next) {
      if (Read(run, backup, next, &candidate, false) == RecordRead::kEnd) return n;
      if (std::memcmp(reinterpret_cast<const char*>(wanted) + from,
                      reinterpret_cast<const char*>(candidate) + from, to - from) == 0)
        break;
    }
    if (read == RecordRead::kPartRecord) return 0;
    ++next;
  }
}

void RecoverMaster(PurgeRun& run, const HostDirectory& directory) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  Plan plan = PlanRecovery(run, directory, masterPath, backupPath);
  if (plan.action == Action::kNothingToRecover) {
    run.screen.WriteLine("Nothing to recover: no " + backupPath + ".");
    return;
  }
  if (plan.action == Action::kRefused) FatalStop(run, {plan.refusal});
  StopIfAsked(run);
  if (OpenedElsewhere(plan.backup))
    FailureStop(run, {HostError("reading", backupPath, kOpenedElsewhere)});
  if (plan.master.handle != -1 && OpenedElsewhere(plan.master))
    FailureStop(run, {HostError("reading", masterPath, kOpenedElsewhere)});
  // The names must still hold the files planned on: a rename by another
  // program since would have the recovery replace a file it never read.
  if (!NameHolds(directory, plan.backupFile, plan.backup))
    FailureStop(run, {HostError("reading", backupPath, kReplacedDuringRecovery)});
  if (plan.master.handle != -1 && !NameHolds(directory, plan.masterFile, plan.master))
    FailureStop(run, {HostError("reading", masterPath, kReplacedDuringRecovery)});
  if (plan.action == Action::kDropBackupName && !NameHolds(directory, plan.masterFile, plan.backup))
    FailureStop(run, {HostError("reading", masterPath, kReplacedDuringRecovery)});

  std::string reason;
  std::string renaming = backupPath + " to " + masterPath;
  switch (plan.action) {
    case Action::kRenameBack: {
      // Left under both names, the file is found so by the next recovery,
      // which drops the backup's.
      Renamed renamed =
          RenameFile(directory, plan.backup, plan.backupFile, plan.masterFile, &reason);
      StopIfNotRenamed(run, renamed, renaming, reason);
      break;
    }
    case Action::kDropBackupName:
    case Action::kDropNewMaster:
      if (!RemoveFile(directory, plan.backup, plan.backupFile, &reason))
        FailureStop(run, {HostError("deleting", backupPath, reason)});
      break;
    case Action::kReplaceMaster:
      if (!RenameReplacing(directory, plan.backup, &plan.master, plan.backupFile, plan.masterFile,
                           &reason))
        FailureStop(run, {HostError("renaming", renaming, reason)});
      break;
    default: break;
  }
  std::string restored = plan.action == Action::kDropNewMaster
                             ? "Deleted " + backupPath + ", the first records of a new master."
                             : "Restored " + masterPath + " from " + backupPath + ".";
  if (!SyncDirectoryOf(directory, plan.masterFile, &reason))
    FailureStop(run, {HostError("flushing the directory of", masterPath, reason), restored});
  run.screen.WriteLine(restored);
  if (plan.action == Action::kDropNewMaster)
    run.screen.WriteLine("The master is as it was before the purge.");
  run.screen.WriteLine("Run the purge again.");
}

RecoveryOutlook RecoveryAdvice(PurgeRun& run, const HostDirectory& directory) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  Plan plan = PlanRecovery(run, directory, masterPath, backupPath);
  std::string reason;
  if (plan.backup.handle != -1) CloseFile(&plan.backup, &reason);
  if (plan.master.handle != -1) CloseFile(&plan.master, &reason);
  if (plan.action != Action::kRefused)
    return {true,
            {"Run swapwell-purge --recover " + run.configName + " to restore " + backupPath + "."}};
  return {false, {"--recover cannot restore " + backupPath + ":", plan.refusal}};
}
