#include "master/rotation.h"

#include <chrono>
#include <thread>

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/catch_up.h"
#include "master/data_file_stops.h"
#include "master/new_master_room.h"
#include "master/own_bytes_note.h"

namespace {

// How often a purge tries when another program holds the master open for
// a moment, or opens it just as the rotation exchanges the names, and how
// long it waits before each new try: within a second or two, then the stop
// as on the first. Counted in tries, not read off a clock, which a host
// may set back or hold still.
constexpr int kBusyMasterTries = 30;
constexpr auto kBusyMasterPause = std::chrono::milliseconds(50);
// While another program has the master open, a try looks again every few
// milliseconds through its pause and holds the master as soon as that
// program closes it: its next open is then furthest away, and the held
// moment fits before it (before the exchange it is let go again at once
// where that program wrote it, so that no flush of the new master falls in
// the held moment). Looking only once a pause keeps the tries in step with
// a program that opens the master at a steady rate, each try meeting it.
constexpr int kHoldPolls = 25;
constexpr auto kHoldPoll = kBusyMasterPause / kHoldPolls;

// Whether the new master, as `stamp` shows it, holds no byte but the run's
// own (where the host grants no lease, its length is all that shows
// another program's write).
bool HoldsOnlyTheRunsBytes(const HeldFiles& held, const FileStamp& stamp) {
  // The length alone misses another program's bytes that came before a
  // write of the run's that then failed part way.
  return stamp.length <= held.newMasterBound &&
         held.newMasterOwn == (stamp.length == 0 ? ByteRanges{} : ByteRanges{{0, stamp.length}});
}

// ---------------------------------------------------------------------------
// What a stop does to undo the rotation so far (PurgeRun::undo), one for
// each row of the lifecycle a step leaves the run in. Each changes nothing
// it has not checked: the names must still hold the run's own files, and
// no other program may have begun to open a file the undo would delete or
// move away from the name it opened (its open would complete, once the run
// ends, on a file no name holds).

// The new master without a name let go: the file system frees it once it
// is closed, and there is nothing else to undo; the files are as before the
// run where the master's name still holds the old master (another program
// may have put its own in its place).
bool LetNewMasterGo(PurgeRun& run, StopLines*) {
  Rotation& rotation = *run.rotation;
  HeldFiles& held = rotation.held;
  std::string reason;
  if (held.newMaster.handle != -1) CloseFile(&held.newMaster, &reason);
  rotation.output.file = held.newMaster;
  return NameHolds(held.directory, held.masterHostPath, held.oldMaster);
}

// The new master under the backup's name deleted, beside the old master in
// place, so that the files are as before the run.
bool DeleteNamedNewMaster(PurgeRun& run, StopLines* lines) {
  HeldFiles& held = run.rotation->held;
  std::string reason;
  FileStamp stamp;
  if (!NameHolds(held.directory, held.masterHostPath, held.oldMaster) ||
      !NameHolds(held.directory, held.backupHostPath, held.newMaster) ||
      OpenedElsewhere(held.newMaster) || !StampOf(held.newMaster, &stamp, &reason) ||
      !HoldsOnlyTheRunsBytes(held, stamp) ||
      !RemoveFile(held.directory, held.newMaster, held.backupHostPath, &reason))
    return false;
  run.moment = Moment::kUntouched;
  if (!SyncDirectoryOf(held.directory, held.masterHostPath, &reason))
    lines->push_back(HostError("flushing the directory of", run.masterPath, reason));
  return true;
}

// The names exchanged back, the old master in place again, and the new
// master deleted.
bool PutOldMasterBack(PurgeRun& run, StopLines* lines) {
  HeldFiles& held = run.rotation->held;
  std::string reason;
  if (!NameHolds(held.directory, held.masterHostPath, held.newMaster) ||
      !NameHolds(held.directory, held.backupHostPath, held.oldMaster) ||
      OpenedElsewhere(held.newMaster) ||
      PutInPlaceOf(held.directory, held.oldMaster, held.backupHostPath, &held.newMaster,
                   held.masterHostPath, &reason) != InPlace::kExchanged)
    return false;
  run.moment = Moment::kNewMasterNamed;
  return DeleteNamedNewMaster(run, lines);
}

// Where the master was renamed to the backup and the new master created
// under its name: the old master put back under the master's name, the
// new master's first records deleted. Windows, which has no exchange of
// names and whose held files no other program can open, deletes the new
// master first and then renames (PutInPlaceOf).
bool PutBackOldMaster(PurgeRun& run, StopLines* lines) {
  HeldFiles& held = run.rotation->held;
  const HostDirectory& directory = held.directory;
  std::string reason;
  FileStamp stamp;
  if (!NameHolds(directory, held.masterHostPath, held.newMaster) ||
      !NameHolds(directory, held.backupHostPath, held.oldMaster) ||
      OpenedElsewhere(held.newMaster) || !StampOf(held.newMaster, &stamp, &reason) ||
      !HoldsOnlyTheRunsBytes(held, stamp))
    return false;
  switch (PutInPlaceOf(directory, held.oldMaster, held.backupHostPath, &held.newMaster,
                       held.masterHostPath, &reason)) {
    case InPlace::kUnchanged:
    case InPlace::kNotOffered: return false;
    case InPlace::kNameFree: run.moment = Moment::kAfterRename; return false;
    case InPlace::kReplaced: break;
    case InPlace::kExchanged:
      run.moment = Moment::kNewMasterNamed;
      // An open of the new master that began before the exchange waits on
      // its lease now: the names go back as they were, for it to complete
      // on the file under the master's name. (One of the old master's,
      // begun before or after, completes on the file the master's name
      // keeps.)
      if (OpenedElsewhere(held.newMaster) ||
          !RemoveFile(directory, held.newMaster, held.backupHostPath, &reason)) {
        if (PutInPlaceOf(directory, held.newMaster, held.backupHostPath, &held.oldMaster,
                         held.masterHostPath, &reason) == InPlace::kExchanged)
          run.moment = Moment::kOldMasterAside;
        return false;
      }
      break;
  }
  run.moment = Moment::kUntouched;
  if (!SyncDirectoryOf(directory, held.masterHostPath, &reason))
    lines->push_back(HostError("flushing the directory of", run.masterPath, reason));
  return true;
}

// With the new master left under the master's name beside the backup, the
// run's own bytes of it noted with the backup and flushed
// (master/own_bytes_note.h), for the recovery to tell from what another
// program added; where the host keeps no note, the stop is all there is.
void NoteOwnBytes(const HeldFiles& held) {
  OwnBytes noted{{}, held.oldMasterLength, held.newMasterOwn};
  std::string reason;
  if (noted.own.size() > kMostOwnRanges || !IdentityOf(held.newMaster, &noted.newMaster, &reason))
    return;
  if (SetNote(held.oldMaster, kOwnBytesNote, OwnBytesNoteOf(noted), &reason))
    SyncFile(held.oldMaster, &reason);
}

// The old master back, or the run's own bytes noted where the new master
// stays under the master's name.
bool PutBackOrNoteOwnBytes(PurgeRun& run, StopLines* lines) {
  if (PutBackOldMaster(run, lines)) return true;
  if (run.moment == Moment::kOldMasterAside) NoteOwnBytes(run.rotation->held);
  return false;
}

// ---------------------------------------------------------------------------
// The steps. Each does its change, or stops the run with its report, and
// moves the run to its row (Reached) as soon as the names hold what that
// row says; false, with nothing changed, where the host has no such step.

enum class Step {
  kMakeNewMaster,    // with no name, held alone, given the old master's owner and mode
  kRenameMaster,     // the master renamed to the backup (where there is no nameless file)
  kCreateNewMaster,  // under the master's name, then given the old master's owner and mode
  kNameNewMaster,    // the new master without a name linked under the backup's name
  kExchange,         // the two names exchanged: the new master in place
  kExchangeBack,     // the two names exchanged again: the old master in place
  kRenameOver,       // the new master renamed over the old (where there is no exchange)
  kDeleteBackup,     // the old master, under the backup's name, deleted
};

struct RotationStep {
  Step step;
  bool (*forward)(PurgeRun& run, Rotation& rotation);
  Moment after;
  bool (*undo)(PurgeRun& run, StopLines* lines);
};

bool MakeNewMaster(PurgeRun& run, Rotation& rotation);
bool RenameMaster(PurgeRun& run, Rotation& rotation);
bool CreateNewMaster(PurgeRun& run, Rotation& rotation);
bool NameNewMaster(PurgeRun& run, Rotation& rotation);
bool Exchange(PurgeRun& run, Rotation& rotation);
bool ExchangeBack(PurgeRun& run, Rotation& rotation);
bool RenameOver(PurgeRun& run, Rotation& rotation);
bool DeleteBackup(PurgeRun& run, Rotation& rotation);

constexpr RotationStep kSteps[] = {
    {Step::kMakeNewMaster, MakeNewMaster, Moment::kUntouched, LetNewMasterGo},
    {Step::kRenameMaster, RenameMaster, Moment::kAfterRename, nullptr},
    {Step::kCreateNewMaster, CreateNewMaster, Moment::kOldMasterAside, PutBackOrNoteOwnBytes},
    {Step::kNameNewMaster, NameNewMaster, Moment::kNewMasterNamed, DeleteNamedNewMaster},
    {Step::kExchange, Exchange, Moment::kNewMasterInPlace, PutOldMasterBack},
    {Step::kExchangeBack, ExchangeBack, Moment::kNewMasterNamed, DeleteNamedNewMaster},
    {Step::kRenameOver, RenameOver, Moment::kBackupDeleted, nullptr},
    {Step::kDeleteBackup, DeleteBackup, Moment::kBackupDeleted, nullptr},
};

void Reached(PurgeRun& run, Step step) {
  const RotationStep& row = kSteps[static_cast<int>(step)];
  run.moment = row.after;
  run.undo = row.undo;
}

bool Take(PurgeRun& run, Step step) {
  return kSteps[static_cast<int>(step)].forward(run, *run.rotation);
}

bool MakeNewMaster(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  switch (CreateNamelessFile(held.directory, held.masterHostPath, rotation.hold, &held.newMaster,
                             &reason)) {
    case Nameless::kNotOffered: return false;
    case Nameless::kFailed:
      FailureStop(run, CreateFailure(held.directory, held.masterHostPath, run.masterPath, reason));
    case Nameless::kCreated: break;
  }
  Reached(run, Step::kMakeNewMaster);
  if (!CopyOwnerAndMode(held.oldMaster, held.newMaster, &reason))
    FailureStop(run, {HostError("setting the owner and mode of", run.masterPath, reason)});
  return true;
}

bool RenameMaster(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  Renamed renamed =
      RenameFile(held.directory, held.oldMaster, held.masterHostPath, held.backupHostPath, &reason);
  StopIfNotRenamed(run, renamed, run.masterPath + " to " + run.backupPath, reason);
  Reached(run, Step::kRenameMaster);
  return true;
}

bool CreateNewMaster(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  if (!CreateNewFile(held.directory, held.masterHostPath, rotation.hold, &held.newMaster, &reason))
    FailureStop(run, CreateFailure(held.directory, held.masterHostPath, run.masterPath, reason));
  Reached(run, Step::kCreateNewMaster);
  if (!CopyOwnerAndMode(held.oldMaster, held.newMaster, &reason))
    FailureStop(run, {HostError("setting the owner and mode of", run.masterPath, reason)});
  return true;
}

// Never a file the run has not verified: another program's file renamed
// over either name must not be named, exchanged or deleted away. Stops the
// run where the master's name or the backup's (where `underBackup` is a
// file) no longer holds that file of the run's.
void StopIfNamesMoved(PurgeRun& run, const HeldFiles& held, HostFile underMaster,
                      HostFile underBackup) {
  // The old master is read, the new master written.
  auto verb = [&](HostFile file) {
    return file.handle == held.oldMaster.handle ? "reading" : "writing";
  };
  if (!NameHolds(held.directory, held.masterHostPath, underMaster))
    FailureStop(run, {HostError(verb(underMaster), run.masterPath, kReplacedElsewhere)});
  if (underBackup.handle != -1 && !NameHolds(held.directory, held.backupHostPath, underBackup))
    FailureStop(run, {HostError(verb(underBackup), run.backupPath, kReplacedElsewhere)});
}

// The link and the exchange stand for the rename of the old order of steps,
// and their failures are reported as its.
std::string Renaming(const PurgeRun& run) { return run.masterPath + " to " + run.backupPath; }

bool NameNewMaster(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  StopIfNamesMoved(run, held, held.oldMaster, HostFile{});
  if (!LinkNamelessFile(held.directory, held.newMaster, held.backupHostPath, &reason))
    FailureStop(run, {HostError("renaming", Renaming(run), reason)});
  Reached(run, Step::kNameNewMaster);
  return true;
}

// The two names exchanged in one step: the new master into the master's
// name (kExchange), or the old master back into it (kExchangeBack).
bool ExchangeNames(PurgeRun& run, Rotation& rotation, Step step) {
  HeldFiles& held = rotation.held;
  bool forward = step == Step::kExchange;
  HostFile* moved = forward ? &held.newMaster : &held.oldMaster;
  HostFile* replaced = forward ? &held.oldMaster : &held.newMaster;
  std::string reason;
  InPlace done = PutInPlaceOf(held.directory, *moved, held.backupHostPath, replaced,
                              held.masterHostPath, &reason);
  if (forward && done == InPlace::kNotOffered) return false;
  if (done != InPlace::kExchanged)
    FailureStop(run, {HostError("renaming",
                                forward ? Renaming(run) : run.backupPath + " to " + run.masterPath,
                                reason)});
  Reached(run, step);
  return true;
}

bool Exchange(PurgeRun& run, Rotation& rotation) {
  return ExchangeNames(run, rotation, Step::kExchange);
}

bool ExchangeBack(PurgeRun& run, Rotation& rotation) {
  return ExchangeNames(run, rotation, Step::kExchangeBack);
}

bool RenameOver(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  if (!RenameReplacing(held.directory, held.newMaster, &held.oldMaster, held.backupHostPath,
                       held.masterHostPath, &reason))
    FailureStop(run, {HostError("renaming", run.backupPath + " to " + run.masterPath, reason)});
  rotation.replaced = true;
  Reached(run, Step::kRenameOver);
  return true;
}

bool DeleteBackup(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  std::string reason;
  if (!RemoveFile(held.directory, held.oldMaster, held.backupHostPath, &reason))
    FailureStop(run, {HostError("deleting", run.backupPath, reason)});
  Reached(run, Step::kDeleteBackup);
  return true;
}

// FindMaster's own, once: `inUse` set (and nothing held) where another
// program has the master open and the caller may try again.
FoundMaster FindMasterOnce(PurgeRun& run, const HostDirectory& directory, Hold hold, bool* inUse) {
  const std::string& masterPath = run.masterPath;
  FoundMaster found;
  found.hostPath = HostPathFor(masterPath);
  std::string reason;
  EntryKind kind;
  if (!ExamineEntry(directory, found.hostPath, &kind, &reason))
    FailureStop(run, {HostError("looking for", masterPath, reason)});
  if (kind == EntryKind::kNothing) {
    found.masterMissing = true;
    found.backupLeft = FileIsThere(run.backupPath);
    if (found.backupLeft) return found;
    FatalStop(run, {MasterNotFound(masterPath)}, SeeDocs::kNo);
  }
  if (kind == EntryKind::kOther) FatalStop(run, {NotPlainFile(masterPath)});
  found.backupLeft = FileIsThere(run.backupPath);
  if (found.backupLeft) return found;

  SoleOpen opened = OpenAlone(directory, found.hostPath, hold, &found.file, &reason);
  if (opened == SoleOpen::kInUse && inUse != nullptr) {
    *inUse = true;
    return found;
  }
  StopLines stop = NotHeldAloneLines(run, opened, masterPath, directory, found.hostPath, reason);
  // Another user's file is named as such first, even where the host grants
  // no lease on it (it is open all the same): a runner who may not give it
  // its owner cannot take its lease either.
  if (!stop.empty() && opened != SoleOpen::kNotHeld) FatalStop(run, stop);
  if (!MayGiveOwnerOf(found.file)) FatalStop(run, {masterPath + " belongs to another user."});
  if (!stop.empty()) {
    stop.push_back("With the application stopped, purge with:");
    stop.push_back(AdvisedCommand(run, "--application-stopped"));
    FatalStop(run, stop);
  }
  int64_t names = 0;
  if (!NameCountOf(found.file, &names, &reason))
    FailureStop(run, {HostError("looking at the names of", masterPath, reason)});
  if (names > 1)
    FatalStop(run, {masterPath + " has " + std::to_string(names) +
                    " names on this host; remove the others before the purge."});
  if (!StampOf(found.file, &found.stamp, &reason))
    FailureStop(run, {HostError("reading the length of", masterPath, reason)});
  if (!HoldsWholeRecords(found.stamp.length)) FatalStop(run, {PartRecordLine(masterPath)});
  return found;
}

void Pause(PurgeRun& run) {
  StopIfAsked(run);
  std::this_thread::sleep_for(kBusyMasterPause);
}

// The new master beside the master: the pass reads the master under its
// own name, up to its length as found, and lets other programs' opens of
// it through.
void BuildBeside(Rotation& rotation, const FoundMaster& master, const PurgeRun& run) {
  HeldFiles& held = rotation.held;
  held.oldMasterHeld = OldMaster::kLive;
  held.oldMasterWrittenElsewhere = LeaseOf(master.file) != LeaseHeld::kWrite;
  rotation.input = RecordFileOn(master.file, master.hostPath, run.masterPath);
  rotation.input.only = {{0, master.stamp.length}};
  rotation.output =
      RecordFileOn(held.newMaster, master.hostPath, run.masterPath, kNewMasterBufferRecords);
  rotation.passed = {master.stamp.length / kRecordBytes, master.stamp,
                     LaterChangesShow(master.stamp)};
}

// The master renamed aside: the pass reads the backup, held alone.
void BuildAside(Rotation& rotation, const FoundMaster& master, const PurgeRun& run) {
  HeldFiles& held = rotation.held;
  held.oldMasterHeld = OldMaster::kAside;
  rotation.input = RecordFileOn(master.file, held.backupHostPath, run.backupPath);
  rotation.output =
      RecordFileOn(held.newMaster, master.hostPath, run.masterPath, kNewMasterBufferRecords);
}

// The new master written out and flushed, where it has more than at its
// last flush.
void FlushNewMasterOnce(PurgeRun& run, Rotation& rotation) {
  RecordFile& output = rotation.output;
  if (!output.bufferUnwritten && output.writtenLength == rotation.flushedLength) return;
  FlushNewMaster(run, rotation.held, rotation.input, output);
  rotation.flushedLength = output.writtenLength;
}

// The master live again after a try of the cut-over: the open that came
// is let through, and a writer's noted.
void LetThrough(HeldFiles& held) {
  held.oldMasterHeld = OldMaster::kLive;
  if (LetOpensThrough(held.oldMaster, LeaseLook::kHost)) held.oldMasterWrittenElsewhere = true;
}

enum class Still {
  kHeld,          // the master held alone, as the last catch-up left it
  kWrittenSince,  // held, but written since the last catch-up: let go again
  kInUse,         // open in another program through the try's looks
};

// Holds the master alone again for the exchange, looking again after a
// short wait while another program has it open, up to kHoldPolls looks a
// try (`looked`, of this try so far). Where another program wrote it since
// the last catch-up (`caughtUp`, its stamp then), the master is let go
// again, so that what was added is caught up and flushed while it may still
// write and the held moment stays short.
Still HoldStill(PurgeRun& run, Rotation& rotation, const FileStamp& caughtUp, int* looked) {
  HeldFiles& held = rotation.held;
  std::string reason;
  SoleOpen again = SoleOpen::kInUse;
  for (bool wait = false; again == SoleOpen::kInUse; wait = true) {
    if (*looked == kHoldPolls) return Still::kInUse;
    ++*looked;
    if (wait) {
      StopIfAsked(run);
      std::this_thread::sleep_for(kHoldPoll);
    }
    // A read lease goes before the write lease is taken: a writer may come
    // and go between the two.
    if (LeaseOf(held.oldMaster) != LeaseHeld::kWrite) held.oldMasterWrittenElsewhere = true;
    again = HoldAgain(held.oldMaster, rotation.hold, &reason);
  }
  std::string notHeld = WhyNotHeldAlone(run, again, run.masterPath, reason);
  if (!notHeld.empty()) FatalStop(run, {notHeld});
  held.oldMasterHeld = OldMaster::kStill;
  FileStamp now;
  if (*looked < kHoldPolls && StampOf(held.oldMaster, &now, &reason) && !(now == caughtUp)) {
    LetThrough(held);
    return Still::kWrittenSince;
  }
  return Still::kHeld;
}

// One try of the cut-over, the master held still: false, with the names as
// before it and the open let through, where another program's open
// resolved the old master just before the exchange.
bool TryCutOver(PurgeRun& run, Rotation& rotation, const FullDate& today, PurgeTotals* totals) {
  HeldFiles& held = rotation.held;
  rotation.oldMasterStamp = CatchUp(run, held, rotation.input, rotation.output, today,
                                    Proof::kAddedOnly, true, &rotation.passed, totals);
  FlushNewMasterOnce(run, rotation);
  // An open that came while the tail was caught up and flushed: the names
  // are not touched (the new master, once named, keeps a name).
  if (OpenedElsewhere(held.oldMaster)) {
    LetThrough(held);
    return false;
  }
  if (run.moment == Moment::kUntouched) Take(run, Step::kNameNewMaster);
  StopIfNamesMoved(run, held, held.oldMaster, held.newMaster);
  if (!Take(run, Step::kExchange)) {
    // No exchange on this file system: the new master renamed over the old
    // one, which then has no name. It is proved first, held still, and an
    // open that resolved it first is let through.
    if (!StampProves(held, rotation.passed, rotation.oldMasterStamp) &&
        ProveNewMaster(run, held, rotation.input, rotation.output, today, &rotation.passed,
                       totals) != 0)
      FlushNewMasterOnce(run, rotation);
    if (OpenedElsewhere(held.oldMaster)) {
      LetThrough(held);
      return false;
    }
    StopIfNamesMoved(run, held, held.oldMaster, held.newMaster);
    Take(run, Step::kRenameOver);
    return true;
  }
  // An open by name that resolved the old master just before the exchange
  // waits on its lease, and would complete on the backup once the run
  // deletes it: the names go back at once, and the open is let through.
  if (OpenedElsewhere(held.oldMaster)) {
    Take(run, Step::kExchangeBack);
    rotation.input.writtenPath = run.masterPath;
    LetThrough(held);
    return false;
  }
  // The old master is the backup now, as the reports name it.
  held.oldMasterHeld = OldMaster::kAside;
  rotation.input.writtenPath = run.backupPath;
  return true;
}

}  // namespace

FoundMaster FindMaster(PurgeRun& run, const HostDirectory& directory, Hold hold) {
  for (int looked = 1;; ++looked) {
    bool inUse = false;
    FoundMaster found = FindMasterOnce(run, directory, hold,
                                       looked == kBusyMasterTries * kHoldPolls ? nullptr : &inUse);
    if (!inUse) return found;
    StopIfAsked(run);
    std::this_thread::sleep_for(kHoldPoll);
  }
}

void StopForLeftBackup(PurgeRun& run, const FoundMaster& found, const StopLines& advice,
                       ExitStatus exitStatus) {
  StopLines lines;
  if (found.masterMissing) lines.push_back(MasterNotFound(run.masterPath));
  lines.push_back("Found " + run.backupPath + " left by an unfinished purge.");
  lines.insert(lines.end(), advice.begin(), advice.end());
  run.foundBackup = true;
  FatalStop(run, lines, found.masterMissing ? SeeDocs::kNo : SeeDocs::kFatal, exitStatus);
}

void RotateMaster(PurgeRun& run, Rotation& rotation, const HostDirectory& directory, Hold hold,
                  const FullDate& today) {
  FoundMaster master = FindMaster(run, directory, hold);
  if (master.backupLeft) StopForLeftBackup(run, master);
  StopIfNoRoomForNewMaster(run, directory, master.file, master.hostPath, master.stamp.length,
                           today);
  StopIfAsked(run);

  HeldFiles& held = rotation.held;
  held.directory = directory;
  held.oldMaster = master.file;
  // Resolved once, so each file keeps the name it was found under.
  held.masterHostPath = master.hostPath;
  held.backupHostPath = HostPathFor(run.backupPath);
  held.oldMasterLength = master.stamp.length;
  rotation.hold = hold;
  rotation.oldMasterStamp = master.stamp;
  run.rotation = &rotation;
  if (Take(run, Step::kMakeNewMaster)) {
    BuildBeside(rotation, master, run);
    return;
  }
  Take(run, Step::kRenameMaster);
  Take(run, Step::kCreateNewMaster);
  BuildAside(rotation, master, run);
}

void PutNewMasterInPlace(PurgeRun& run, Rotation& rotation, const FullDate& today,
                         PurgeTotals* totals) {
  HeldFiles& held = rotation.held;
  std::string reason;
  if (held.oldMasterHeld == OldMaster::kAside) {
    FlushNewMasterOnce(run, rotation);
  } else {
    for (int tried = 1, looked = 0;;) {
      // What another program changed while the pass read, or since the last
      // try, caught up, and the bulk flushed while it may still write.
      FileStamp caughtUp =
          CatchUp(run, held, rotation.input, rotation.output, today,
                  tried == 1 && looked == 0 ? Proof::kWhereMoved : Proof::kAddedOnly, false,
                  &rotation.passed, totals);
      FlushNewMasterOnce(run, rotation);
      StopIfAsked(run);
      Still still = HoldStill(run, rotation, caughtUp, &looked);
      if (still == Still::kHeld && TryCutOver(run, rotation, today, totals)) break;
      if (still == Still::kWrittenSince) continue;
      if (tried == kBusyMasterTries) {
        FatalStop(run, NotHeldAloneLines(run, SoleOpen::kInUse, run.masterPath, held.directory,
                                         held.masterHostPath, ""));
      }
      // The open let through at the cut-over is given its moment.
      if (still == Still::kHeld) Pause(run);
      ++tried;
      looked = 0;
    }
    // Another program's open of the new master waits on its hold meanwhile.
    if (!rotation.replaced && !StampProves(held, rotation.passed, rotation.oldMasterStamp) &&
        ProveNewMaster(run, held, rotation.input, rotation.output, today, &rotation.passed,
                       totals) != 0)
      FlushNewMasterOnce(run, rotation);
  }
  if (!SyncDirectoryOf(held.directory, held.masterHostPath, &reason))
    FailureStop(run, {HostError("flushing the directory of", run.masterPath, reason)});
}

void RemoveBackup(PurgeRun& run, Rotation& rotation) {
  HeldFiles& held = rotation.held;
  RecordFile& output = rotation.output;
  RecordFile& input = rotation.input;
  std::string reason;
  if (!rotation.replaced) {
    StopIfDisturbed(run, &held, input, &output);
    VerifyHold(run, held, input, output);
    FileStamp stamp;
    if (!StampOf(held.oldMaster, &stamp, &reason))
      FailureStop(run, {HostError("reading the length of", run.backupPath, reason)});
    // Its change time moved with the rename or the exchange; a write moves
    // its length or its modification.
    if (stamp.length != rotation.oldMasterStamp.length ||
        stamp.modified != rotation.oldMasterStamp.modified)
      FailureStop(run, {HostError("reading", run.backupPath, kChangedElsewhere)});
    // Each name must still hold the run's own file: a file renamed over the
    // new master's name would otherwise leave the retained records in no
    // file once the backup is gone. The backup goes while both files are
    // still held, so that no other program can have opened it meanwhile.
    StopIfNamesMoved(run, held, held.newMaster, held.oldMaster);
    Take(run, Step::kDeleteBackup);
  }
  if (!CloseRecordFile(output, &reason))
    FailureStop(run, {HostError("closing", run.masterPath, reason)});
  held.newMaster = output.file;
  if (!CloseFile(&held.oldMaster, &reason))
    FailureStop(run, {HostError("closing", run.backupPath, reason)});
  input.file = held.oldMaster;
  // Makes the deletion itself durable, so a power loss now cannot bring the
  // backup back and stop the next run.
  if (!SyncDirectoryOf(held.directory, held.masterHostPath, &reason))
    FailureStop(run, {HostError("flushing the directory of", run.masterPath, reason)});
}
