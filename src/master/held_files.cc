#include "master/held_files.h"

#include "host/host_error.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/lease_grace.h"

namespace {

// Whether the run outlives `opened`, an open of a held file that the host
// has begun to break (master/lease_grace.h): nothing opened it, or the rest
// of the run fits in the grace it leaves.
bool OutlivesOpen(const HeldFiles& held, const LeaseBreak& opened) {
  if (opened.open == OpenFor::kNothing) return true;
  auto now = std::chrono::steady_clock::now();
  const PassProgress& pass = held.pass;
  return FinishesWithinGrace(
      {now - opened.began, LeaseBreakTime(), now - pass.began, pass.done, pass.length - pass.done});
}

}  // namespace

void BeginPass(PassProgress& pass, int64_t length) {
  if (pass.length == 0) pass.began = std::chrono::steady_clock::now();
  pass.before = pass.done;
  pass.length = pass.before + length;
}

bool LetOpensThrough(HostFile file, LeaseLook look) {
  LetOpenThrough(file, LeaseBreakOf(file, look).open);
  return LeaseOf(file) == LeaseHeld::kNone;
}

void StopIfOpenedElsewhere(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile* output,
                           LeaseLook look) {
  switch (held.oldMasterHeld) {
    case OldMaster::kLive:
      if (LetOpensThrough(input.file, look)) held.oldMasterWrittenElsewhere = true;
      break;
    case OldMaster::kStill: break;
    case OldMaster::kAside: {
      LeaseBreak backup = LeaseBreakOf(input.file, look);
      if (backup.open == OpenFor::kWriting || !OutlivesOpen(held, backup))
        FailureStop(run, {HostError("reading", input.writtenPath, kOpenedElsewhere)});
      break;
    }
  }
  if (output != nullptr && !OutlivesOpen(held, LeaseBreakOf(output->file, look)))
    FailureStop(run, {HostError("writing", output->writtenPath, kOpenedElsewhere)});
}

void VerifyHold(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output) {
  StopIfOpenedElsewhere(run, held, input, &output);
  std::string reason;
  FileStamp stamp;
  if (!StampOf(output.file, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", output.writtenPath, reason)});
  if (stamp.length != output.writtenLength)
    FailureStop(run, {HostError("writing", output.writtenPath, kChangedElsewhere)});
}

void WriteOutNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output) {
  VerifyHold(run, held, input, output);
  std::string reason;
  // A write that fails may have put some of its bytes in the file.
  if (output.bufferUnwritten)
    held.newMasterBound = output.writtenLength + output.bufferCount * kRecordBytes;
  bool written = WriteOutRecords(output, &reason);
  held.newMasterOwn = output.landed;
  if (!written) FailureStop(run, {HostError("writing", output.writtenPath, reason)});
  held.newMasterBound = output.writtenLength;
}

void FlushNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output) {
  WriteOutNewMaster(run, held, input, output);
  std::string reason;
  if (!SyncFile(output.file, &reason))
    FailureStop(run, {HostError("flushing", output.writtenPath, reason)});
}

void StopIfDisturbed(PurgeRun& run, HeldFiles* held, RecordFile& input, RecordFile* output) {
  if (held == nullptr) {
    LetOpensThrough(input.file, LeaseLook::kWord);  // a check changes nothing
  } else {
    StopIfOpenedElsewhere(run, *held, input, output, LeaseLook::kWord);
  }
  int signal = StopSignal();
  if (signal == 0) return;
  // A new master under the master's name keeps what it has received; one
  // without a name is let go by the stop.
  if (held != nullptr && output != nullptr && held->oldMasterHeld == OldMaster::kAside)
    FlushNewMaster(run, *held, input, *output);
  SignalStop(run, signal);
}
