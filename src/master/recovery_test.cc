#include "master/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "master/own_bytes_note.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

const FullDate kToday{2026, 12, 22};

// Writes on `noted` a stopped run's note of its own bytes `own`, naming
// `named` as its new master (on another device where `remounted`: the
// file system mounted again).
void WriteOwnBytesNote(const std::string& named, const std::string& noted, OwnBytes own,
                       bool remounted = false) {
  std::string reason;
  HostFile namedFile, notedFile;
  ASSERT_TRUE(OpenFile(named, OpenMode::kReadOnly, &namedFile, &reason)) << reason;
  ASSERT_TRUE(OpenFile(noted, OpenMode::kReadWrite, &notedFile, &reason)) << reason;
  ASSERT_TRUE(IdentityOf(namedFile, &own.newMaster, &reason)) << reason;
  if (remounted) own.newMaster.device ^= 1;
  ASSERT_TRUE(SetNote(notedFile, kOwnBytesNote, OwnBytesNoteOf(own), &reason)) << reason;
  CloseFile(&namedFile, &reason);
  CloseFile(&notedFile, &reason);
}

// Whether the file at `path` carries a run's note of its own bytes.
bool CarriesNote(const std::string& path) {
  std::string reason, note;
  HostFile file;
  EXPECT_TRUE(OpenFile(path, OpenMode::kReadOnly, &file, &reason)) << reason;
  NoteRead read = ReadNote(file, kOwnBytesNote, &note, &reason);
  CloseFile(&file, &reason);
  return read != NoteRead::kNone;
}

// A recovery of `master` and `backup`, in the test's process.
CaughtStop RecoverInProcess(CaughtRun& caught, const std::string& master,
                            const std::string& backup) {
  caught.run.mode = RunMode::kRecovery;
  caught.run.masterPath = master;
  caught.run.backupPath = backup;
  return StopOf([&] { RecoverMaster(caught.run, HostDirectory{}, kToday); });
}

// FirstRecordLacking of a master and a backup holding these bytes; with
// `complete`, whether the master's records before it are the whole purge.
int64_t FirstRecordLacking(const std::string& masterBytes, const std::string& backupBytes,
                           bool* complete = nullptr) {
  TempDir dir;
  WriteBytes(dir.File("SWAPWELL.DAT"), masterBytes);
  WriteBytes(dir.File("SWAPWELL.BAK"), backupBytes);
  RecordFile master = OpenRecords(dir.File("SWAPWELL.DAT"), OpenMode::kReadOnly);
  RecordFile backup = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  CaughtRun caught;
  int64_t lacking = 0;
  CaughtStop stop =
      StopOf([&] { lacking = FirstRecordLacking(caught.run, master, backup, kToday, complete); });
  EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
  std::string reason;
  CloseRecordFile(master, &reason);
  CloseRecordFile(backup, &reason);
  return lacking;
}

// A master as a stopped run may leave it against the backup it came from:
// the first of its records that the backup lacks, in order, or that no
// purge of this year or the last would have kept of it (b is of 2020); and
// whether the records before it are the whole of what one purge by today
// keeps, every record written whole (the complete new master, and after it
// what another program added).
TEST(RecoveryTest, TheMasterMayHoldOnlyWhatAPurgeKeepsOfTheBackupInItsOrder) {
  const Row a{"11111", "01-01-60"}, b{"22222", "01-01-20"}, c{"33333", "01-01-61"},
      d{"44444", "01-01-62"}, other{"99999", "01-01-60", "written since"},
      recent{"55555", "12-01-26"};
  const std::string backup = MasterOf({a, b, c, d});
  struct Case {
    std::string name;
    std::string master;
    int64_t lacking;
    bool complete = false;
    std::string backup = "";  // another one's bytes
  } cases[] = {
      {"empty", "", 0},
      {"what a purge keeps", MasterOf({a, c, d}), 0, true},
      {"what a purge keeps, then a record written since", MasterOf({a, c, d, other}), 4, true},
      {"its first kept records", MasterOf({a, c}), 0},
      {"its first kept records, then a record written since", MasterOf({a, c, other}), 3},
      // A record of this month passed over: the cutoff lies after it, and
      // on or before today.
      {"a purge of this month's", MasterOf({a}), 0, true, MasterOf({recent, a})},
      // A record dated after today passed over: a purge of this year drops
      // it only after today, and deleting the backup would lose it.
      {"a record of after today passed over", MasterOf({a}), 0, false,
       MasterOf({{"66666", "12-30-26"}, a})},
      {"only its last, records a purge keeps passed over", MasterOf({d}), 1},
      // One cutoff keeps both or neither of two records of one date.
      {"a record passed over on the date of a copied one", MasterOf({{"13131", "06-01-26"}}), 1,
       false, MasterOf({{"12121", "06-01-26"}, {"13131", "06-01-26"}})},
      {"a record a purge deletes", MasterOf({a, b}), 2},
      {"the whole backup, its old record too", backup, 2},
      {"a record written since, at the end", MasterOf({a, c, other}), 3},
      {"a record written since, first", MasterOf({other, a}), 1},
      {"out of order", MasterOf({c, a}), 1},
      {"one record twice", MasterOf({a, a}), 2},
      // An application that re-posted record d after the run's first one:
      // the c passed over is one the same cutoff keeps.
      {"a later record re-posted after the first", MasterOf({a, d}), 2},
      {"a part of the next record kept", MasterOf({a, c}) + RecordBytes(RecordOf(d)).substr(0, 100),
       0},
      {"a part of a record before", MasterOf({c, d}) + RecordBytes(RecordOf(a)).substr(0, 100), 1},
      {"a part of no record", MasterOf({a}) + std::string(100, 'x'), 2},
      {"only a part", RecordBytes(RecordOf(a)).substr(0, 7), 0},
      // Record 2 crosses the first 512-byte boundary of the file, 228 bytes
      // into it: what a power cut left unwritten reads as zeros, and a
      // record of zeros stands for one the purge kept.
      {"a record of zeros only", MasterOf({a}) + std::string(284, '\0') + MasterOf({d}), 0},
      {"zeros only, at the backup's full length", std::string(4 * kRecordLength, '\0'), 0},
      {"the first sector never written", std::string(512, '\0') + MasterOf({c, d}).substr(228), 0},
      {"zeros from the boundary to the end",
       MasterOf({a}) + RecordBytes(RecordOf(c)).substr(0, 228) + std::string(56, '\0'), 0},
      {"zeros that begin before the boundary",
       MasterOf({a}) + RecordBytes(RecordOf(c)).substr(0, 200) + std::string(84, '\0'), 2},
      {"zeros from the boundary after a record written since",
       MasterOf({a}) + RecordBytes(RecordOf(other)).substr(0, 228) + std::string(56, '\0'), 2},
      {"a part-record of zeros", MasterOf({a}) + std::string(100, '\0'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool complete = !c.complete;
    EXPECT_EQ(FirstRecordLacking(c.master, c.backup.empty() ? backup : c.backup, &complete),
              c.lacking);
    EXPECT_EQ(complete, c.complete);
  }
}

// Across the edges of the record buffers: a master of every other record
// of a backup of five buffers, with one record written since at the end.
TEST(RecoveryTest, ComparesAcrossManyBuffers) {
  std::vector<Row> all, kept;
  for (int i = 0; i < 5 * static_cast<int>(kBufferRecords); ++i) {
    all.push_back({"12345", i % 2 == 1 ? "01-01-60" : "01-01-20", "record " + std::to_string(i)});
    if (i % 2 == 1) kept.push_back(all.back());
  }
  for (bool writtenSince : {false, true}) {
    SCOPED_TRACE(writtenSince ? "with a record written since" : "as the pass left it");
    std::vector<Row> master = kept;
    if (writtenSince) master.push_back({"12345", "01-01-60", "written since"});
    EXPECT_EQ(FirstRecordLacking(MasterOf(master), MasterOf(all)),
              writtenSince ? static_cast<int64_t>(master.size()) : 0);
  }
}

// The note of a new master's own bytes, byte for byte.
TEST(RecoveryTest, TheNoteOfARunsOwnBytesHasItsFixedForm) {
  OwnBytes noted{
      {0x0801, 0x1234'5678'9ABC, 1'700'000'000'123'456'789}, 852, {{0, 568}, {852, 1136}}};
  const std::string bytes = OwnBytesNoteOf(noted);
  const std::string expected =
      std::string("SWOB\x01\0\0\0", 8) + std::string("\x01\x08\0\0\0\0\0\0", 8) +
      std::string("\xBC\x9A\x78\x56\x34\x12\0\0", 8) +
      std::string("\x15\xCD\x85\x3D\xFE\x9C\x97\x17", 8) + std::string("\x54\x03\0\0\0\0\0\0", 8) +
      std::string("\x02\0\0\0\0\0\0\0", 8) +
      std::string("\0\0\0\0\0\0\0\0\x38\x02\0\0\0\0\0\0", 16) +
      std::string("\x54\x03\0\0\0\0\0\0\x70\x04\0\0\0\0\0\0", 16);
  EXPECT_EQ(bytes, expected);
  OwnBytes read;
  ASSERT_TRUE(OwnBytesFromNote(bytes, &read));
  EXPECT_EQ(read, noted);
  struct Case {
    std::string name;
    std::string note;
  } notNotes[] = {
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"another tag", "SWOC" + bytes.substr(4)},
      {"another version", bytes.substr(0, 4) + '\x02' + bytes.substr(5)},
      {"more ranges than it holds", bytes.substr(0, 40) + '\x03' + bytes.substr(41)},
      {"ranges out of order", bytes.substr(0, 48) + bytes.substr(64, 16) + bytes.substr(48, 16)},
  };
  for (const Case& c : notNotes) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(OwnBytesFromNote(c.note, &read));
  }
}

// Closes what a stopped recovery still holds in `dir`: a stop closes
// nothing, an open by name would wait on its lease, and the host watches
// only so many leases at once.
void CloseHeldIn(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(dir.path + "/", 0) == 0) {
      std::string reason;
      HostFile held{std::stoi(entry.path().filename().string())};
      CloseFile(&held, &reason);
    }
  }
}

// A stopped run's master beside its backup, and what the recovery leaves:
// the old master followed by what another program added, where the
// backup's note of the run's own bytes names the master; today's proofs
// where there is none.
TEST(RecoveryTest, ARecoveryMergesWhatAnotherProgramAddedWhereTheRunNotedItsOwnBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no note: no other program opens a file the run holds";
#endif
  const Row a{"11111", "01-01-60"}, b{"22222", "01-01-20"}, c{"33333", "01-01-61"},
      d{"44444", "01-01-62"}, x{"77777", "01-01-60", "added"}, y{"88888", "01-01-60", "added"};
  const std::string backup = MasterOf({a, b, c, d});
  const int64_t r = kRecordBytes;
  // kOfTheMasterRemounted: its file system given another device number
  // since (a btrfs after its next mount).
  enum class Note { kNone, kOfTheMaster, kOfTheMasterRemounted, kOfAnotherFile };
  struct Case {
    std::string name;
    std::string master;
    Note note;
    ByteRanges own;
    std::string restored;    // "" where the recovery refuses, changing nothing
    std::string after = "";  // what the backup holds after the old master
  } cases[] = {
      {"the run's part, then the application's records, remounted",
       MasterOf({a, c, x, y}),
       Note::kOfTheMasterRemounted,
       {{0, 2 * r}},
       backup + MasterOf({x, y})},
      // A merge cut off after its first record: the rest follows it, none
      // twice; anything else after the old master is never written over.
      {"a merge cut off",
       MasterOf({a, c, x, y}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       backup + MasterOf({x, y}),
       MasterOf({x})},
      // A power cut in a merge's write: its last record cut short, or the
      // sector of the file from byte 1024 to 1536 never written (the
      // merge's first 400 bytes, after the old master's 1136: its first
      // record and the second's first 116 bytes, reading as zeros); what is
      // not there byte for byte is written again.
      {"a merge cut short by a power cut",
       MasterOf({a, c, x, y}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       backup + MasterOf({x, y}),
       MasterOf({x}) + RecordBytes(RecordOf(y)).substr(0, 100)},
      {"a merge whose first sector a power cut left unwritten",
       MasterOf({a, c, x, y}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       backup + MasterOf({x, y}),
       std::string(400, '\0') + RecordBytes(RecordOf(y)).substr(116)},
      {"another program's record after the old master",
       MasterOf({a, c, x, y}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       "",
       MasterOf({y})},
      {"the run's part, then the application's records",
       MasterOf({a, c, x, y}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       backup + MasterOf({x, y})},
      {"the application's records, then the run's write after them",
       MasterOf({a, x, c}),
       Note::kOfTheMaster,
       {{0, r}, {2 * r, 3 * r}},
       backup + MasterOf({x})},
      {"a re-posted record, noted",
       MasterOf({a, c, d}),
       Note::kOfTheMaster,
       {{0, 2 * r}},
       backup + MasterOf({d})},
      {"a re-posted record, with no note", MasterOf({a, d}), Note::kNone, {}, ""},
      {"nothing added", MasterOf({a, c}), Note::kOfTheMaster, {{0, 2 * r}}, backup},
      {"nothing of the run's", MasterOf({x}), Note::kOfTheMaster, {}, backup + MasterOf({x})},
      {"a record of zeros among the added",
       MasterOf({a, x}) + std::string(284, '\0') + MasterOf({y}),
       Note::kOfTheMaster,
       {{0, r}},
       backup + MasterOf({x, y})},
      {"a part-record added", MasterOf({a, x}) + "part", Note::kOfTheMaster, {{0, r}}, ""},
      {"the run's part no purge's", MasterOf({b, x}), Note::kOfTheMaster, {{0, r}}, ""},
      {"a note of another file", MasterOf({a, x}), Note::kOfAnotherFile, {{0, r}}, ""},
      // A note that does not fit the master is no note: the proofs without
      // it restore what a purge could have left.
      {"a note of more than the master holds",
       MasterOf({a, c}),
       Note::kOfTheMaster,
       {{0, 3 * r}},
       backup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backupPath = dir.File("SWAPWELL.BAK");
    WriteBytes(master, c.master);
    WriteBytes(backupPath, backup + c.after);
    WriteBytes(dir.File("OTHER"), "");
    if (c.note != Note::kNone)
      WriteOwnBytesNote(c.note == Note::kOfAnotherFile ? dir.File("OTHER") : master, backupPath,
                        {{}, static_cast<int64_t>(backup.size()), c.own},
                        c.note == Note::kOfTheMasterRemounted);
    CaughtRun caught;
    CaughtStop stop = RecoverInProcess(caught, master, backupPath);
    CloseHeldIn(dir);
    if (c.restored.empty()) {
      EXPECT_TRUE(stop.stopped) << "the recovery refuses";
      EXPECT_EQ(ReadBytes(master), c.master);
      EXPECT_EQ(ReadBytes(backupPath), backup + c.after);
      continue;
    }
    EXPECT_FALSE(stop.stopped) << ::testing::PrintToString(stop);
    EXPECT_EQ(ReadBytes(master), c.restored);
    EXPECT_FALSE(PathExists(backupPath));
    EXPECT_FALSE(CarriesNote(master)) << "the restored master carries no note on";
  }
}

// A merge cut off by a power cut after its exchange and before its delete:
// the master is the old master and after it what the application added,
// and carries the stopped run's note, which names the file under the
// backup's name (the new master it merged from). Proved so by the note and
// the records, the backup goes, and the note after it; otherwise the
// proofs without it refuse, changing nothing.
TEST(RecoveryTest, AMergeCutOffAfterItsExchangeIsFinishedByItsNote) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no note: no other program opens a file the run holds";
#endif
  const Row a{"11111", "01-01-60"}, b{"22222", "01-01-20"}, c{"33333", "01-01-61"},
      d{"44444", "01-01-62"}, x{"77777", "01-01-60", "added"}, y{"88888", "01-01-60", "added"},
      z{"99999", "01-01-60", "added since"};
  const std::string old = MasterOf({a, b, c, d}), newMaster = MasterOf({a, c, x, y});
  struct Case {
    std::string name;
    std::string master;
    bool noteOfTheBackup;
    bool finished;
  } cases[] = {
      {"the merge exchanged in", old + MasterOf({x, y}), true, true},
      {"and a record the application added since", old + MasterOf({x, y, z}), true, true},
      {"the merge's records not all there", old + MasterOf({x}), true, false},
      {"a note of another file", old + MasterOf({x, y}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, c.master);
    WriteBytes(backup, newMaster);
    WriteBytes(dir.File("OTHER"), "");
    WriteOwnBytesNote(c.noteOfTheBackup ? backup : dir.File("OTHER"), master,
                      {{}, static_cast<int64_t>(old.size()), {{0, 2 * kRecordBytes}}});
    CaughtRun caught;
    CaughtStop stop = RecoverInProcess(caught, master, backup);
    CloseHeldIn(dir);
    EXPECT_EQ(ReadBytes(master), c.master);
    if (!c.finished) {
      EXPECT_TRUE(stop.stopped) << "the recovery refuses";
      EXPECT_EQ(ReadBytes(backup), newMaster);
      continue;
    }
    EXPECT_FALSE(stop.stopped) << ::testing::PrintToString(stop);
    EXPECT_FALSE(PathExists(backup));
    // Its rows, joined: the backup's long name wraps at the screen's edge.
    std::string rows = caught.screen.PlainRows();
    std::erase(rows, '\n');
    EXPECT_NE(rows.find("Deleted " + backup +
                        ", the new master of an unfinished purge."
                        "Kept 2 records that another program added."
                        "The master is as it was before the purge."
                        "Run the purge again."),
              std::string::npos)
        << caught.screen.PlainRows();
    EXPECT_FALSE(CarriesNote(master)) << "the master carries no note on";
  }
}

}  // namespace
