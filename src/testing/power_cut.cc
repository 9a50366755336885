/*
 * Records one run of the program with every change it makes to DATA, then works out what a power
 * cut could leave there, lays that state in a fresh directory and checks it. RecordedRun's
 * constructor turns the trace into `changes`, which the other functions read by index. EveryCut
 * and RandomCuts choose cuts; CheckCuts passes each through DiskAfter and StateOf to a CrashState,
 * drops those whose description it has seen, lays the rest with LayState and starts the next runs
 * on them. A cut counts into the list of unflushed changes, so it has a meaning only with the run,
 * model and ignored flush it was made for.
 */
#include "testing/power_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "host/disk.h"
#include "screen/exit_status.h"
#include "master/master_record.h"
#include "master/own_bytes_note.h"
#include "testing/purge_runs_posix.h"

// The attribute that carries a run's note. Laying and comparing treat it apart from other
// attributes, since its value names a file by identity and a file laid afresh has another one.
const char kRunNoteAttribute[] = "user.swapwell.own-bytes";

namespace {

using Change = TracedChange;

// The unit a write is cut in: a sector of it lands whole or not at all.
constexpr int64_t kSector = 512;
// The block that FileSystemSample loses or tears at a write's two ends; it is eight sectors, so a
// tear at its middle leaves four.
constexpr int64_t kBlock = 4096;
// Two files' samples are crossed pair by pair up to this many pairs.
constexpr size_t kMostCrossed = 64;

// An empty line gives no fields, and a tab at the line's end adds none, so callers check the count
// before they index.
std::vector<std::string> FieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  return fields;
}

// The name in DATA of a traced path, or "" (and a failure) for anything else.
std::string NameInData(const std::string& path) {
  // The 5 is the length of "DATA/": "DATA/A" gives "A", while "DATA/A/B" has a further slash and
  // fails the test.
  if (path.starts_with("DATA/") && path.find('/', 5) == std::string::npos) return path.substr(5);
  ADD_FAILURE() << "the run changed " << path << ", outside DATA: the harness replays DATA only";
  return "";
}

// A kNewFile is left out, since such a file has no name until a kLinkFile gives it one; its making
// therefore waits on no flush of DATA and is not listed as unflushed.
bool IsNameChange(const Change& change) {
  return change.kind == Change::kCreate || change.kind == Change::kRename ||
         change.kind == Change::kExchange || change.kind == Change::kLink ||
         change.kind == Change::kLinkFile || change.kind == Change::kDelete;
}

// Writes and resizes share one sequence per file, because their order decides the file's length.
// The counts in Disk and CrashState are lengths of a prefix of that sequence, contentOf.
bool IsContentChange(const Change& change) {
  return change.kind == Change::kWrite || change.kind == Change::kResize;
}

// These four kinds make up metadataOf, the sequence that the metadata counts are prefixes of; the
// trace gives the file's mode along with each of them.
bool IsMetadataChange(const Change& change) {
  return change.kind == Change::kOwner || change.kind == Change::kMode ||
         change.kind == Change::kSetAttribute || change.kind == Change::kRemoveAttribute;
}

// What a journal keeps in the order made: names and metadata.
bool IsJournalChange(const Change& change) {
  return IsNameChange(change) || IsMetadataChange(change);
}

// In these two models a file's sectors land independently of each other, while names and metadata
// land in order; in the other two a single ordered list holds everything, and a cut takes a prefix
// of it.
bool LandsApart(CutModel model) {
  return model == CutModel::kFileSystem || model == CutModel::kBtrfs;
}

// The flushes the harness treats as not done.
std::vector<bool> IgnoredChanges(const RecordedRun& run, IgnoredFlush ignored) {
  // One flag per change, at the same index as in run.changes. Flags are set for flushes alone, so
  // ignoring one hides no write or name change.
  std::vector<bool> ignoring(run.changes.size(), false);
  // Files found before the run are numbered from 0 up to found.size() - 1, so a number from
  // found.size() on belongs to a file the run made.
  int foundFiles = static_cast<int>(run.found.size());
  std::optional<size_t> lastDirectoryFlush, beforeDelete;
  for (size_t i = 0; i < run.changes.size(); ++i) {
    const Change& change = run.changes[i];
    if (change.kind == Change::kFileFlush && change.file >= foundFiles)
      ignoring[i] = ignored == IgnoredFlush::kNewMaster;
    if (change.kind == Change::kDirectoryFlush) lastDirectoryFlush = i;
    // Overwritten at each delete, so it ends as the last directory flush before the last delete.
    // With directory flushes at 3, 7 and 11 and one delete at 9, index 7 is kept. It stays empty
    // when no directory flush came before that delete.
    if (change.kind == Change::kDelete) beforeDelete = lastDirectoryFlush;
  }
  if (ignored == IgnoredFlush::kDirectoryBeforeDelete && beforeDelete)
    ignoring[*beforeDelete] = true;
  return ignoring;
}

// Replays one change on a map from name to file number. A change whose source name is absent does
// nothing, which happens when an earlier change it relies on did not land. Content and metadata
// changes fall through to the default, so StateOf can pass it any change.
void ApplyNameChange(const Change& change, std::map<std::string, int>* names) {
  switch (change.kind) {
    case Change::kCreate: (*names)[change.name] = change.file; break;
    case Change::kRename:
    case Change::kLink: {
      auto source = names->find(change.name);
      if (source == names->end()) break;
      // The number is copied out first, since erasing the source for a rename ends the iterator.
      // The target is set afterwards and drops whatever file held that name; a link leaves the
      // source in place.
      int file = source->second;
      if (change.kind == Change::kRename) names->erase(source);
      (*names)[change.to] = file;
      break;
    }
    case Change::kExchange: {
      auto one = names->find(change.name), other = names->find(change.to);
      if (one == names->end() || other == names->end()) break;
      // Both names stay and only their files change places; with either name absent neither moves.
      std::swap(one->second, other->second);
      break;
    }
    case Change::kLinkFile: (*names)[change.to] = change.file; break;
    case Change::kDelete: names->erase(change.name); break;
    default: break;
  }
}

// The names a name change gives a file.
std::vector<std::string> NamesGiven(const Change& change) {
  // LoggedByFileFlushes looks these names up in DATA as last flushed, to find the files they would
  // displace. An exchange gives both its names, a delete gives none.
  switch (change.kind) {
    case Change::kCreate: return {change.name};
    case Change::kRename:
    case Change::kLink:
    case Change::kLinkFile: return {change.to};
    case Change::kExchange: return {change.name, change.to};
    default: return {};
  }
}

// Each name change's files, the program's way round (every change done).
void NoteInvolved(RecordedRun* run) {
  // Fills `involved` by replaying the names from the start with every change done. It clears what
  // was there, so MoveStep can call it again once the order has changed.
  std::map<std::string, int> names = run->found;
  auto holder = [&](const std::string& name) {
    auto found = names.find(name);
    return found == names.end() ? -1 : found->second;
  };
  for (Change& change : run->changes) {
    if (!IsNameChange(change)) continue;
    change.involved.clear();
    // For a rename, link or exchange both names are looked up: renaming A, file 0, over B, file 1,
    // involves files 0 and 1. If B did not exist its -1 is erased below.
    switch (change.kind) {
      case Change::kCreate:
      case Change::kLinkFile: change.involved = {change.file}; break;
      case Change::kDelete: change.involved = {holder(change.name)}; break;
      default: change.involved = {holder(change.name), holder(change.to)}; break;
    }
    std::erase(change.involved, -1);
    // Applied after the lookup, so `involved` tells who held the names before this change, a
    // displaced file included.
    ApplyNameChange(change, &names);
  }
}

// The changes of `file` among `unflushed`, in order.
std::vector<size_t> ContentOf(const RecordedRun& run, const std::vector<size_t>& unflushed,
                              int file) {
  // The result holds indices into run.changes. A FileCut counts its sectors and its sizedBy along
  // this list, so its order has to be that of the changes.
  std::vector<size_t> content;
  for (size_t j : unflushed)
    if (IsContentChange(run.changes[j]) && run.changes[j].file == file) content.push_back(j);
  return content;
}

// A write's pieces in 512-byte sectors of the file: where each begins in
// the write, and its length.
std::vector<std::pair<int64_t, int64_t>> PiecesOf(const Change& change) {
  // Sectors are those of the file, not of the write, so the first and last piece may be short. A
  // write of 1000 bytes at 500 gives (0, 12), (12, 512) and (524, 476). A resize has no pieces and
  // so takes no place among a FileCut's sectors.
  std::vector<std::pair<int64_t, int64_t>> pieces;
  if (change.kind != Change::kWrite) return pieces;
  for (int64_t at = change.offset; at < change.offset + change.length;) {
    int64_t end = std::min((at / kSector + 1) * kSector, change.offset + change.length);
    pieces.emplace_back(at - change.offset, end - at);
    at = end;
  }
  return pieces;
}

// The files with changes among `unflushed`.
std::set<int> FilesIn(const RecordedRun& run, const std::vector<size_t>& unflushed) {
  std::set<int> files;
  for (size_t j : unflushed)
    if (IsContentChange(run.changes[j])) files.insert(run.changes[j].file);
  return files;
}

// DATA when the power fails after `after` operations: its names as last
// flushed, how many of each file's writes, resizes and metadata changes are
// flushed, the changes made since that are not, in order, and the files'
// flushes since DATA's last flush.
struct Disk {
  std::map<std::string, int> flushedNames;
  std::map<int, int> flushedContent, flushedMetadata;
  // Indices into run.changes, ascending, with names, content and metadata mixed. In the in-order
  // model `landed` counts along this list; in the file-system models it counts the journal changes
  // in it.
  std::vector<size_t> unflushed;
  // Indices of the file flushes that LoggedByFileFlushes starts from.
  std::vector<size_t> fileFlushes;
};

// Replays the run up to operation `after` and sorts what it did into flushed and not. The loop
// stops at the first later operation, so changes have to be in ascending order of operation. With
// `after` 0 the disk is DATA as found.
Disk DiskAfter(const RecordedRun& run, int64_t after, IgnoredFlush ignored) {
  std::vector<bool> ignoring = IgnoredChanges(run, ignored);
  Disk disk;
  disk.flushedNames = run.found;
  std::map<int, int> content, metadata;
  for (size_t i = 0; i < run.changes.size() && run.changes[i].operation <= after; ++i) {
    const Change& change = run.changes[i];
    if (IsJournalChange(change) || IsContentChange(change)) disk.unflushed.push_back(i);
    if (IsContentChange(change)) ++content[change.file];
    if (IsMetadataChange(change)) ++metadata[change.file];
    if (ignoring[i]) continue;
    if (change.kind == Change::kFileFlush) {
      // A file's flush takes in everything done to it so far: after three writes, a flush and two
      // more writes, flushedContent is 3 and the last two remain in unflushed.
      disk.flushedContent[change.file] = content[change.file];
      disk.flushedMetadata[change.file] = metadata[change.file];
      // Name changes stay in the list even when they concern this file: here a file's flush keeps
      // its bytes and metadata, and names wait for the flush of DATA.
      std::erase_if(disk.unflushed, [&](size_t j) {
        return (IsContentChange(run.changes[j]) || IsMetadataChange(run.changes[j])) &&
               run.changes[j].file == change.file;
      });
      disk.fileFlushes.push_back(i);
    } else if (change.kind == Change::kDirectoryFlush) {
      // Applied in the order made, since a rename may start from a name that an earlier change
      // gave. They are erased after that, in a pass of their own.
      for (size_t j : disk.unflushed)
        if (IsNameChange(run.changes[j])) ApplyNameChange(run.changes[j], &disk.flushedNames);
      std::erase_if(disk.unflushed, [&](size_t j) { return IsNameChange(run.changes[j]); });
      // Every name change made before this point is now flushed, so the earlier file flushes have
      // nothing left to log.
      disk.fileFlushes.clear();
    }
  }
  return disk;
}

// The most that `landed` can usefully be in the file-system models: EveryCut goes from 0 up to it,
// and RandomCuts draws within it.
int JournalChangesIn(const RecordedRun& run, const Disk& disk) {
  return static_cast<int>(std::count_if(disk.unflushed.begin(), disk.unflushed.end(),
                                        [&](size_t j) { return IsJournalChange(run.changes[j]); }));
}

// btrfs: the name changes not flushed with DATA that a file's flush since
// logged: those of the file flushed, and of each file they or a name they
// gave (as DATA last held it) touch, all made before that flush.
std::set<size_t> LoggedByFileFlushes(const RecordedRun& run, const Disk& disk) {
  // Gathers for each file flush the set of name changes tied to the flushed file, directly or
  // through other files, by growing a set of files until nothing more joins. StateOf then lands
  // these even when they lie beyond cut.landed.
  std::set<size_t> logged;
  for (size_t flush : disk.fileFlushes) {
    std::set<int> files = {run.changes[flush].file};
    std::set<size_t> ofThis;
    // Repeated because a later change can bring in a file that an earlier one touches. With file 2
    // flushed, an earlier change on files 0 and 1 and a later one on 1 and 2, the first pass takes
    // the later change and the second the earlier. It ends, since each further pass has added a
    // change.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t j : disk.unflushed) {
        const Change& change = run.changes[j];
        // A change made after the flush cannot have been logged by it, and one taken already is
        // not counted as growth.
        if (j > flush || !IsNameChange(change) || ofThis.contains(j)) continue;
        if (std::none_of(change.involved.begin(), change.involved.end(),
                         [&](int file) { return files.contains(file); }))
          continue;
        ofThis.insert(j);
        grew = true;
        files.insert(change.involved.begin(), change.involved.end());
        for (const std::string& name : NamesGiven(change)) {
          // The name may belong to another file in DATA as last flushed. That file loses or shares
          // it when the change is logged, so its own changes have to come along.
          auto held = disk.flushedNames.find(name);
          if (held != disk.flushedNames.end()) files.insert(held->second);
        }
      }
    }
    // Both sets are fresh for each flush, so files drawn in by one flush do not widen the next.
    logged.merge(ofThis);
  }
  return logged;
}

// What a cut leaves in DATA: each name's file, and how many of each file's
// writes, resizes and metadata changes, the last write maybe cut short.
// In the file-system models, each file's changes since its last flush and
// what of them landed.
struct CrashState {
  std::map<std::string, int> names;
  // Lengths of prefixes of contentOf and metadataOf: 3 means that the file's first three changes
  // are kept. A file that is absent has 0.
  std::map<int, int> content, metadata;
  // Set together, when the last change to land is a write cut short; -1 in both means that nothing
  // was cut.
  int cutFile = -1;
  int64_t cutBytes = -1;
  // For each file of the cut, the indices of its content changes since its last flush and the cut
  // that tells which of their sectors landed. It stays empty in the strict and in-order models.
  std::map<int, std::pair<std::vector<size_t>, FileCut>> unflushed;
};

int CountIn(const std::map<int, int>& counts, int file) {
  auto found = counts.find(file);
  return found == counts.end() ? 0 : found->second;
}

// Starts from what is flushed and adds what the cut says landed. The strict and in-order models
// share the second loop, where a cut with `landed` 0 leaves just the flushed state. `ignored` must
// be the one the cut was made with, or `landed` counts along another list.
CrashState StateOf(const RecordedRun& run, const PowerCut& cut, IgnoredFlush ignored,
                   CutModel model) {
  Disk disk = DiskAfter(run, cut.after, ignored);
  CrashState state;
  state.names = disk.flushedNames;
  state.content = disk.flushedContent;
  state.metadata = disk.flushedMetadata;
  if (LandsApart(model)) {
    std::set<size_t> logged;
    if (model == CutModel::kBtrfs) logged = LoggedByFileFlushes(run, disk);
    int journal = 0;
    for (size_t j : disk.unflushed) {
      const Change& change = run.changes[j];
      if (!IsJournalChange(change)) continue;
      // The counter moves for every journal change, the logged ones too, which keeps it in step
      // with JournalChangesIn. With `landed` 2 the first two land, and of the rest only name
      // changes that a file flush logged.
      bool lands = journal++ < cut.landed;
      if (IsMetadataChange(change)) {
        if (lands) ++state.metadata[change.file];
      } else if (lands || logged.contains(j)) {
        ApplyNameChange(change, &state.names);
      }
    }
    // The content count stays at what is flushed; what landed since goes apart, as its sectors
    // need not form a prefix.
    for (const auto& [file, fileCut] : cut.files)
      state.unflushed[file] = {ContentOf(run, disk.unflushed, file), fileCut};
    return state;
  }
  // Bounded by the list as well as by `landed`, so a cut may pass INT_MAX to mean all of it, as
  // the constructor's replay does.
  for (int i = 0; i < cut.landed && i < static_cast<int>(disk.unflushed.size()); ++i) {
    const Change& change = run.changes[disk.unflushed[i]];
    if (IsContentChange(change)) ++state.content[change.file];
    if (IsMetadataChange(change)) ++state.metadata[change.file];
    ApplyNameChange(change, &state.names);
    // Only the last change to land can be cut short; those before it are whole.
    if (i + 1 == cut.landed && cut.lastWriteBytes >= 0) {
      state.cutFile = change.file;
      state.cutBytes = cut.lastWriteBytes;
    }
  }
  return state;
}

// A file the run made began empty, so it has no copy in the store and its length starts from 0.
int64_t SizeOfFound(const RecordedRun& run, int file) {
  return file < static_cast<int>(run.found.size())
             ? static_cast<int64_t>(
                   std::filesystem::file_size(run.store.File("found-" + std::to_string(file))))
             : 0;
}

// The bytes of the change's write that a state keeps.
int64_t KeptBytes(const Change& change, const CrashState& state, int n, int count) {
  // `n` counts from 0 among the `count` content changes kept. With 3 kept and the file's last
  // write cut to 512 bytes, n = 2 gives 512 and n = 0 or 1 the full length.
  return n + 1 == count && state.cutFile == change.file && state.cutBytes >= 0 ? state.cutBytes
                                                                               : change.length;
}

// Works out the length by replaying the changes, without laying the file, so that Describe and
// JournalBefore can ask it of a state that is not on disk.
int64_t SizeIn(const RecordedRun& run, const CrashState& state, int file) {
  int64_t size = SizeOfFound(run, file);
  int count = CountIn(state.content, file);
  std::vector<size_t> changes(count);
  for (int n = 0; n < count; ++n) changes[n] = run.contentOf.at(file)[n];
  if (state.unflushed.contains(file)) {
    const auto& [later, fileCut] = state.unflushed.at(file);
    // The length may have reached the disk further on than the data, or not so far: sizedBy picks
    // how many later changes it reflects, whatever sectors landed. It must not exceed the number
    // of later changes.
    changes.insert(changes.end(), later.begin(), later.begin() + fileCut.sizedBy);
  }
  for (size_t n = 0; n < changes.size(); ++n) {
    const Change& change = run.changes[changes[n]];
    // A resize sets the length either way, while a write can only raise it: 1000 bytes found,
    // resized to 400, then 100 bytes written at 600 make 700.
    if (change.kind == Change::kResize)
      size = change.length;
    else
      size = std::max(
          size, change.offset + (static_cast<int>(n) < count ? KeptBytes(change, state, n, count)
                                                             : change.length));
  }
  return size;
}

// Which of a file's sectors not flushed landed, in few words: the runs of
// them, or when there are many, how many and a digest of which.
std::string DescribeSectors(const std::vector<bool>& sectors) {
  // Part of the text CheckCuts tells states apart by, so different sets of sectors should read
  // differently. Sectors 0, 1, 2 and 5 of 8 give "4 of its 8 sectors not flushed (0-2,5)". With
  // none or all landed the two counts say it all.
  std::string runs;
  int count = 0, landed = 0;
  uint64_t digest = 1469598103934665603ULL;
  for (size_t i = 0; i < sectors.size(); ++i) {
    // Taken before the test below, so that lost sectors enter the digest too and their places
    // count.
    digest = (digest ^ (sectors[i] ? 1 : 0)) * 1099511628211ULL;
    if (!sectors[i]) continue;
    ++landed;
    // A sector whose neighbour before it landed belongs to a run already noted.
    if (i > 0 && sectors[i - 1]) continue;
    size_t end = i;
    while (end + 1 < sectors.size() && sectors[end + 1]) ++end;
    // The first four runs are spelled out; from the fifth on only the count goes up, and the text
    // shows the digest in place of the runs.
    if (++count <= 4)
      runs += (runs.empty() ? "" : ",") + std::to_string(i) +
              (end > i ? "-" + std::to_string(end) : "");
  }
  std::ostringstream text;
  text << landed << " of its " << sectors.size() << " sectors not flushed";
  if (count > 4)
    text << " (" << count << " runs of them, set " << std::hex << digest << ")";
  else if (landed > 0 && landed < static_cast<int>(sectors.size()))
    text << " (" << runs << ")";
  return text.str();
}

// The state in words, which also tells states apart.
std::string Describe(const RecordedRun& run, const CrashState& state) {
  // CheckCuts takes two states with equal text for the same state, so whatever can differ between
  // the states of one run has to appear here: the names, the file numbers, the kept counts, the
  // cut and the sectors. A file without a name is left out, as nothing of it would be laid.
  std::string text;
  for (const auto& [name, file] : state.names) {
    if (!text.empty()) text += "; ";
    int count = CountIn(state.content, file);
    // The writes and resizes the whole run made to the file, not those made before the cut, so the
    // same kept count reads the same whichever operation the cut follows.
    int made = static_cast<int>(run.contentOf.contains(file) ? run.contentOf.at(file).size() : 0);
    int changed =
        static_cast<int>(run.metadataOf.contains(file) ? run.metadataOf.at(file).size() : 0);
    text +=
        name + ": " + std::to_string(SizeIn(run, state, file)) + " bytes, file " +
        std::to_string(file) +
        (file < static_cast<int>(run.found.size()) ? " as found" : " made by the run") +
        (made > 0 ? " with " + std::to_string(count) + " of its " + std::to_string(made) + " writes"
                  : "") +
        (changed > 0 ? ", " + std::to_string(CountIn(state.metadata, file)) + " of its " +
                           std::to_string(changed) + " metadata changes"
                     : "");
    if (state.cutFile == file)
      text += ", the last cut to " + std::to_string(state.cutBytes) + " bytes";
    if (state.unflushed.contains(file)) {
      const auto& [later, fileCut] = state.unflushed.at(file);
      text += " flushed, " + DescribeSectors(fileCut.sectors) + " landed, its length that after " +
              std::to_string(fileCut.sizedBy) + " of the " + std::to_string(later.size()) +
              " later";
    }
  }
  return text.empty() ? "nothing in DATA" : text;
}

// Flushes get the empty string from the default; MoveStep puts words of its own after it for
// those.
std::string Describe(const Change& change) {
  std::string by = change.beside ? " (beside)" : "";
  switch (change.kind) {
    case Change::kCreate: return "create " + change.name;
    case Change::kNewFile: return "new file " + std::to_string(change.file);
    case Change::kExchange: return "exchange " + change.name + " and " + change.to;
    case Change::kLinkFile: return "link file " + std::to_string(change.file) + " as " + change.to;
    case Change::kWrite:
      return "write of " + std::to_string(change.length) + " bytes at " +
             std::to_string(change.offset) + " to file " + std::to_string(change.file) + by;
    case Change::kResize: return "resize of file " + std::to_string(change.file);
    case Change::kRename: return "rename " + change.name + " to " + change.to;
    case Change::kLink: return "link " + change.name + " to " + change.to;
    case Change::kDelete: return "delete " + change.name;
    case Change::kOwner: return "owner of file " + std::to_string(change.file);
    case Change::kMode: return "mode of file " + std::to_string(change.file);
    case Change::kSetAttribute:
      return change.attribute + " of file " + std::to_string(change.file) + " set";
    case Change::kRemoveAttribute:
      return change.attribute + " of file " + std::to_string(change.file) + " removed";
    default: return "";
  }
}

// Says where the power failed, for the trace of a failed check. Many cuts can leave one state, so
// this text is not used to tell states apart.
std::string Describe(const RecordedRun& run, const PowerCut& cut, CutModel model,
                     IgnoredFlush ignored) {
  std::string text = NameOf(model) + " power cut after " + std::to_string(cut.after) + " of " +
                     std::to_string(run.operations.size()) + " operations";
  // `after` is a count and operations is indexed from 0, so the last operation done is at after -
  // 1; at 0 there is none to name.
  if (cut.after > 0) text += " (the last: " + run.operations[cut.after - 1] + ")";
  Disk disk = DiskAfter(run, cut.after, ignored);
  if (model == CutModel::kInOrder) {
    text += ", " + std::to_string(cut.landed) + " of the " + std::to_string(disk.unflushed.size()) +
            " changes not flushed landing";
    // The same step from count to index: with `landed` 3, the last change to land is unflushed[2].
    if (cut.landed > 0)
      text += ", the last: " + Describe(run.changes[disk.unflushed[cut.landed - 1]]);
    if (cut.lastWriteBytes >= 0)
      text += ", its first " + std::to_string(cut.lastWriteBytes) + " bytes";
  }
  if (LandsApart(model))
    text += ", " + std::to_string(cut.landed) + " of the " +
            std::to_string(JournalChangesIn(run, disk)) +
            " name and metadata changes not flushed landing";
  return text;
}

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`.
void CopyBytes(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t length) {
  // Copies in chunks of at most 1 MiB and goes on after a short read. A failed ASSERT ends this
  // function only: the test is marked failed while its caller carries on.
  std::vector<char> chunk(std::min<int64_t>(length, 1 << 20));
  while (length > 0) {
    ssize_t got = pread(from, chunk.data(), std::min<int64_t>(length, chunk.size()), fromOffset);
    ASSERT_GT(got, 0) << "reading the trace";
    ASSERT_EQ(pwrite(to, chunk.data(), got, toOffset), got) << "laying a crash state";
    fromOffset += got;
    toOffset += got;
    length -= got;
  }
}

// A short read fails the test and leaves zeros for the bytes not read.
std::string TraceBytesOf(const RecordedRun& run, int64_t position, int64_t length) {
  std::ifstream trace(run.store.File("trace"), std::ios::binary);
  trace.seekg(position);
  std::string bytes(length, '\0');
  trace.read(bytes.data(), length);
  EXPECT_EQ(trace.gcount(), length) << "reading the trace";
  return bytes;
}

// Writes file `file`'s bytes as the state keeps them to `path`.
void LayFile(const RecordedRun& run, const CrashState& state, int file, const std::string& path) {
  // Builds the file in three steps: its bytes as found, the changes kept in order, then the
  // sectors that landed since its last flush. Each step writes over the one before, as the run
  // did. The mode 0600 is provisional; LayMetadata sets the real one later.
  std::string found = run.store.File("found-" + std::to_string(file));
  bool wasFound = file < static_cast<int>(run.found.size());
  int count = CountIn(state.content, file);
  // A file as found is copied, never linked: a master with a second name is
  // refused, and the recovery's merge writes into the old master.
  int to = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes this fail when the path already exists, so a state is laid into an empty DATA.
  ASSERT_GE(to, 0) << path;
  if (wasFound) {
    int from = open(found.c_str(), O_RDONLY | O_CLOEXEC);
    CopyBytes(from, 0, to, 0, SizeOfFound(run, file));
    close(from);
  }
  int trace = open(run.store.File("trace").c_str(), O_RDONLY | O_CLOEXEC);
  // The kept changes are a prefix of contentOf, replayed in order, so a later write covers an
  // earlier one and a resize cuts what was there at that point.
  for (int n = 0; n < count; ++n) {
    const Change& change = run.changes[run.contentOf.at(file)[n]];
    if (change.kind == Change::kResize)
      EXPECT_EQ(ftruncate(to, change.length), 0);
    else
      CopyBytes(trace, change.tracePosition, to, change.offset, KeptBytes(change, state, n, count));
  }
  // The sectors that landed of what was not flushed, each run of them in
  // one copy, then the length: what lies under it and never landed reads
  // as zeros.
  if (state.unflushed.contains(file)) {
    const auto& [later, fileCut] = state.unflushed.at(file);
    // Index in fileCut.sectors of the current write's first piece. The sectors of all later writes
    // lie there end to end, in the order of `later`.
    size_t sector = 0;
    for (size_t j : later) {
      const Change& change = run.changes[j];
      std::vector<std::pair<int64_t, int64_t>> pieces = PiecesOf(change);
      for (size_t p = 0; p < pieces.size();) {
        // A sector past the end of the cut's list counts as lost.
        if (sector + p >= fileCut.sectors.size() || !fileCut.sectors[sector + p]) {
          ++p;
          continue;
        }
        size_t end = p;
        while (end < pieces.size() && sector + end < fileCut.sectors.size() &&
               fileCut.sectors[sector + end])
          ++end;
        // From the first landed piece's start to the last one's end. With pieces (0, 12), (12,
        // 512) and (524, 476), the last two landed, that is 12 to 1000: one copy of 988 bytes.
        int64_t from = pieces[p].first;
        int64_t until = pieces[end - 1].first + pieces[end - 1].second;
        CopyBytes(trace, change.tracePosition + from, to, change.offset + from, until - from);
        p = end;
      }
      // Advanced by all the pieces, lost ones too; otherwise the next write would read this one's
      // flags.
      sector += pieces.size();
    }
    // Done last, because a sector that landed can lie past the length that landed: the file is
    // then cut back, and in the opposite case it is filled out with zeros.
    EXPECT_EQ(ftruncate(to, SizeIn(run, state, file)), 0);
  }
  close(trace);
  close(to);
}

// File `file`'s metadata as the state keeps it.
FileMetadata MetadataIn(const RecordedRun& run, const CrashState& state, int file) {
  // Begins with what the file had when found or made and replays the kept prefix of its metadata
  // changes. A file number the run does not know throws.
  FileMetadata metadata = run.firstMetadata.at(file);
  int count = CountIn(state.metadata, file);
  for (int n = 0; n < count; ++n) {
    const Change& change = run.changes[run.metadataOf.at(file)[n]];
    // The trace gives the mode as of each metadata change, of whatever kind, so the last one kept
    // decides.
    metadata.mode = change.mode;
    if (change.kind == Change::kOwner) {
      metadata.owner = change.owner;
      metadata.group = change.group;
    } else if (change.kind == Change::kSetAttribute) {
      metadata.attributes[change.attribute] =
          TraceBytesOf(run, change.tracePosition, change.length);
    } else if (change.kind == Change::kRemoveAttribute) {
      metadata.attributes.erase(change.attribute);
    }
  }
  return metadata;
}

// A file that cannot be opened fails the test and gives an identity left at its defaults.
FileIdentity IdentityAt(const std::string& path) {
  FileIdentity identity;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string reason;
  EXPECT_TRUE(fd >= 0 && IdentityOf(HostFile{fd}, &identity, &reason)) << path << ": " << reason;
  if (fd >= 0) close(fd);
  return identity;
}

// A stopped run's note names a file by its identity, which a file laid
// afresh does not have: the note is made to name the file laid for the one
// it named (`laid`: each file's path), or left naming none.
std::string NoteForLaid(const RecordedRun& run, const std::string& note,
                        const std::map<int, std::string>& laid) {
  OwnBytes noted;
  // A value that does not read as a note is laid byte for byte.
  if (!OwnBytesFromNote(note, &noted)) return note;
  auto file = run.fileOfInode.find(noted.newMaster.inode);
  // Nothing is laid for the file the note named, as its inode is unknown to the run or its name
  // did not survive the cut, so the note is left naming no file.
  if (file == run.fileOfInode.end() || !laid.contains(file->second)) {
    noted.newMaster = {};
    return OwnBytesNoteOf(noted);
  }
  // From the inode in the note to the run's file number, and from there to the path laid for it,
  // whose identity goes in.
  noted.newMaster = IdentityAt(laid.at(file->second));
  return OwnBytesNoteOf(noted);
}

// Gives the laid file at `path` `metadata`: the attributes, the owner, then
// the mode (an attribute's ACL and a change of owner both move the mode).
void LayMetadata(const RecordedRun& run, const FileMetadata& metadata, const std::string& path,
                 const std::map<int, std::string>& laid) {
  for (const auto& [name, value] : metadata.attributes) {
    // Rewriting a note needs the identity of another laid file, so every file must exist before
    // any metadata is laid.
    std::string bytes = name == kRunNoteAttribute ? NoteForLaid(run, value, laid) : value;
    EXPECT_EQ(setxattr(path.c_str(), name.c_str(), bytes.data(), bytes.size(), 0), 0)
        << "laying " << name << " on " << path << ": " << std::strerror(errno);
  }
  // A negative owner stands for none recorded, and the file keeps that of the process laying it.
  if (metadata.owner >= 0) {
    EXPECT_EQ(
        chown(path.c_str(), static_cast<uid_t>(metadata.owner), static_cast<gid_t>(metadata.group)),
        0)
        << path << ": " << std::strerror(errno);
  }
  // The mode may come from lstat with the file's type in it; the mask leaves the permission,
  // set-id and sticky bits that chmod takes.
  EXPECT_EQ(chmod(path.c_str(), metadata.mode & 07777), 0) << path << ": " << std::strerror(errno);
}

// Lays the state in two passes, first files and names, then metadata, and returns `purge` pointed
// at the new directory. It expects `dir` to have no DATA yet.
PurgeCase LayState(const RecordedRun& run, const CrashState& state, const PurgeCase& purge,
                   const TempDir& dir) {
  WriteConfig(dir.path, "DATA\\");
  std::filesystem::create_directory(dir.File("DATA"));
  std::map<int, std::string> laid;
  for (const auto& [name, file] : state.names) {
    std::string path = dir.File("DATA/" + name);
    // A file's second name becomes a hard link to the first, so that both share one inode;
    // RowByRecords recognises an old master under both names by that.
    if (laid.contains(file))
      std::filesystem::create_hard_link(laid[file], path);
    else
      LayFile(run, state, file, path);
    laid[file] = path;
  }
  // Once per file rather than per name, and only now that `laid` is complete, since a note may
  // name any of the files.
  for (const auto& [file, path] : laid) LayMetadata(run, MetadataIn(run, state, file), path, laid);
  PurgeCase crashed = purge;
  crashed.dir = dir.path;
  return crashed;
}

// The sector boundaries inside a write, as bytes of it.
std::vector<int64_t> BoundariesIn(const Change& write) {
  // Lists only boundaries strictly inside: a write of 1000 bytes at 500 gives 12 and 524. A write
  // that lies within one sector has none and so cannot be cut short.
  std::vector<int64_t> cuts;
  for (int64_t at = (write.offset / kSector + 1) * kSector; at < write.offset + write.length;
       at += kSector)
    cuts.push_back(at - write.offset);
  return cuts;
}

// Metadata to compare: a note as what it says but for the file it names
// (a laid file is another file than the run's).
FileMetadata Comparable(FileMetadata metadata) {
  // Both sides of a comparison go through this, so that two notes differing only in the file they
  // name come out alike. A value that is no readable note stays as it is.
  auto note = metadata.attributes.find(kRunNoteAttribute);
  OwnBytes noted;
  if (note != metadata.attributes.end() && OwnBytesFromNote(note->second, &noted)) {
    noted.newMaster = {};
    note->second = OwnBytesNoteOf(noted);
  }
  return metadata;
}

// For comparing with the metadata the old master had, which MastersMetadata gives without a note
// too.
FileMetadata WithoutNote(FileMetadata metadata) {
  metadata.attributes.erase(kRunNoteAttribute);
  return metadata;
}

// --- The promise, by records.

int64_t SizeAt(const std::string& path) {
  // -1 for a path that cannot be read sets a missing file apart from an empty one.
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A file that cannot be opened gives "", as an empty one does, so callers that must tell them
// apart ask SizeAt first.
std::string TailOf(const std::string& path, int64_t from) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(from);
  std::ostringstream tail;
  tail << file.rdbuf();
  return tail.str();
}

// Whether `chunk` is `record` but for zeros where a power cut left it
// unwritten (one of another program's records, in part).
bool MatchesBarZeros(const std::string& chunk, const std::string& record) {
  // `chunk` must be no longer than `record`. A zero byte matches anything: against "AB12" a chunk
  // "AB" followed by two zeros matches and "AX12" does not, while a chunk of nothing but zeros
  // matches every record.
  for (size_t i = 0; i < chunk.size(); ++i)
    if (chunk[i] != 0 && chunk[i] != record[i]) return false;
  return true;
}

// Tells files apart by content alone, with a strict reading (whole, in order) and a loose one
// (zeros allowed) of what follows a master. It keeps references, so the case and the records must
// outlive it. The added records have to differ from each other, since they are looked up by their
// bytes.
struct Records {
  const PurgeCase& purge;
  const std::vector<std::string>& added;

  // The file's bytes after `prefix`, its first bytes, when they are it.
  std::optional<std::string> After(const std::string& path, const FileDigest& prefix) const {
    int64_t size = SizeAt(path);
    // The size is tested first, which also turns away a missing file at -1. A file that is exactly
    // the prefix gives an empty tail, which is not the same as nullopt.
    if (size < prefix.size || DigestOf(path, prefix.size) != prefix) return std::nullopt;
    return TailOf(path, prefix.size);
  }
  // Whether `tail` is exactly the first of the added records, in order.
  bool IsFirstAdded(const std::string& tail) const {
    // Whole records only, and no more than were added. An empty tail passes, so a master without
    // added records is whole as well.
    if (tail.size() % kRecordLength != 0 || tail.size() / kRecordLength > added.size())
      return false;
    for (size_t at = 0; at < tail.size(); at += kRecordLength)
      if (tail.compare(at, kRecordLength, added[at / kRecordLength]) != 0) return false;
    return true;
  }
  // Whether `tail` holds only added records, each once, some of them (or
  // the last, in part) perhaps zeros where a power cut left them unwritten.
  bool IsAddedOrUnwritten(const std::string& tail) const {
    std::set<size_t> whole;
    for (size_t at = 0; at < tail.size(); at += kRecordLength) {
      std::string chunk = tail.substr(at, kRecordLength);
      auto exact = std::find(added.begin(), added.end(), chunk);
      if (exact != added.end()) {
        // The same record a second time is refused: a merge must not have put it there twice.
        if (!whole.insert(static_cast<size_t>(exact - added.begin())).second) return false;
        continue;
      }
      // A chunk that is no exact record passes if it is one with zeros in it, or if it is zeros
      // throughout; the second test matters when nothing was added, as there is then no record to
      // match. The last chunk may be shorter than a record.
      if (std::none_of(added.begin(), added.end(),
                       [&](const std::string& record) { return MatchesBarZeros(chunk, record); }) &&
          chunk.find_first_not_of('\0') != std::string::npos)
        return false;
    }
    return true;
  }
  // The old master, or the new master a purge of it makes, whole, then the
  // first of the added records: a whole master.
  bool IsWholeMaster(const std::string& path) const { return IsOld(path) || IsNew(path); }
  // The strict reading: any zeros or missing part in the tail and the file is not the old master.
  bool IsOld(const std::string& path) const {
    std::optional<std::string> tail = After(path, purge.oldMaster);
    return tail && IsFirstAdded(*tail);
  }
  bool IsNew(const std::string& path) const {
    std::optional<std::string> tail = After(path, purge.newMaster);
    return tail && IsFirstAdded(*tail);
  }
  // Every record of the old master once (or the whole new master), then
  // nothing but added records.
  bool BeginsWithOld(const std::string& path) const {
    // The loose reading, for a file another program was still writing to when the power failed.
    std::optional<std::string> tail = After(path, purge.oldMaster);
    return tail && IsAddedOrUnwritten(*tail);
  }
  bool HoldsTheOldRecords(const std::string& path) const {
    // Either beginning will do, since the new master carries on in the old one's place once the
    // purge is done.
    std::optional<std::string> tail = After(path, purge.newMaster);
    return BeginsWithOld(path) || (tail && IsAddedOrUnwritten(*tail));
  }
  // The first records of the new master (zeros where they never landed),
  // then added records (the last perhaps in part, or zeros).
  bool IsPartOfNew(const std::string& path) const {
    // Takes as many whole records of the new master as match, then asks whether the rest is a
    // partial record of it or added records. A missing file is refused, but an empty one passes,
    // as nothing of it may have landed.
    if (SizeAt(path) < 0) return false;
    std::string bytes = TailOf(path, 0);
    std::string wanted = TailOf(purge.newMasterFile, 0);
    size_t matched = 0;  // whole records of the new master, bar zeros
    while (matched + kRecordLength <= std::min(bytes.size(), wanted.size()) &&
           MatchesBarZeros(bytes.substr(matched, kRecordLength),
                           wanted.substr(matched, kRecordLength)))
      matched += kRecordLength;
    // The file ended on a record's boundary inside the new master, or at its end.
    if (matched == bytes.size()) return true;
    // The file ends inside the new master with a partial record, which is compared over the bytes
    // it has.
    if (bytes.size() < wanted.size() &&
        MatchesBarZeros(bytes.substr(matched), wanted.substr(matched, bytes.size() - matched)))
      return true;
    // Tries the boundaries from the last match back to the start. Zero is tested before the step
    // down, as an unsigned `split` would wrap below it.
    for (size_t split = matched;; split -= kRecordLength) {
      if (IsAddedOrUnwritten(bytes.substr(split))) return true;
      if (split == 0) return false;
    }
  }
  // The added records the file holds whole, at a record's place.
  std::set<std::string> AddedIn(const std::string& path) const {
    // Steps from the first byte in whole records, so one at an odd offset or cut off at the end
    // does not count. A missing file holds none.
    std::set<std::string> there;
    if (added.empty()) return there;
    std::string bytes = TailOf(path, 0);
    for (size_t at = 0; at + kRecordLength <= bytes.size(); at += kRecordLength) {
      std::string record = bytes.substr(at, kRecordLength);
      if (std::find(added.begin(), added.end(), record) != added.end()) there.insert(record);
    }
    return there;
  }
};

// For each added record, the operation after which it is on stable
// storage: 0 for one a file held as found, else that of the first flush of
// the file another program wrote it into, after the write.
std::vector<int64_t> FlushedAfter(const RecordedRun& run, const std::vector<std::string>& added) {
  // INT64_MAX stands for a record that was not flushed during the run; no cut's `after` reaches
  // it, so no check demands it.
  std::vector<int64_t> flushed(added.size(), INT64_MAX);
  if (added.empty()) return flushed;
  auto indexOf = [&](const std::string& record) -> int64_t {
    auto found = std::find(added.begin(), added.end(), record);
    return found == added.end() ? -1 : found - added.begin();
  };
  for (const auto& [name, file] : run.found) {
    std::string bytes = ReadBytes(run.store.File("found-" + std::to_string(file)));
    for (size_t at = 0; at + kRecordLength <= bytes.size(); at += kRecordLength) {
      int64_t k = indexOf(bytes.substr(at, kRecordLength));
      // Zero puts the record before every cut: a file held it as found, so it must survive a cut
      // at operation 0 too.
      if (k >= 0) flushed[k] = 0;
    }
  }
  for (size_t i = 0; i < run.changes.size(); ++i) {
    const Change& write = run.changes[i];
    // Counts only writes by the other program of exactly one record each.
    if (write.kind != Change::kWrite || !write.beside || write.length != kRecordLength) continue;
    int64_t k = indexOf(TraceBytesOf(run, write.tracePosition, write.length));
    if (k < 0) continue;
    // The first flush of the same file counts, whichever program made it. A record written at
    // operation 5 and flushed at 8 must be there for cuts from 8 on. The minimum below keeps the
    // earliest if it was written more than once.
    for (size_t j = i + 1; j < run.changes.size(); ++j) {
      if (run.changes[j].kind == Change::kFileFlush && run.changes[j].file == write.file) {
        flushed[k] = std::min(flushed[k], run.changes[j].operation);
        break;
      }
    }
  }
  return flushed;
}

std::string Held(const std::string& path) { return ToString(DigestOf(path)); }

// The promise, of the state itself.
void ExpectTheStateKeepsThePromise(const PurgeCase& crashed, const Kept& kept,
                                   const std::vector<size_t>& flushed, bool masterAlwaysWhole) {
  // Looks at the files as the cut left them, so it has to come before any further run changes
  // them. Failures are gathered with EXPECT, so that one state can report several.
  Records records{crashed, kept.added};
  std::string master = crashed.Master(), backup = crashed.Backup();
  bool masterHolds = records.HoldsTheOldRecords(master),
       backupHolds = records.HoldsTheOldRecords(backup);
  EXPECT_TRUE(masterHolds || backupHolds)
      << "no file holds every record of the old master once: the master holds " << Held(master)
      << ", the backup " << Held(backup);
  // Asked only where the caller's tally says that the master's name must hold a whole master at
  // every moment.
  if (masterAlwaysWhole) {
    EXPECT_TRUE(records.IsWholeMaster(master))
        << "no whole master under the master's name: it holds " << Held(master);
  }
  // The records in the two files are pooled: a flushed record is kept if either the master or the
  // backup holds it.
  std::set<std::string> there = records.AddedIn(master);
  there.merge(records.AddedIn(backup));
  for (size_t k : flushed)
    EXPECT_TRUE(there.contains(kept.added[k]))
        << "the record another program added " << k + 1 << "th, flushed, is lost";
  for (const std::string& path : {master, backup}) {
    // A file that does not hold the old records, a new master half written for one, is not yet
    // held to the old master's owner and mode.
    if (!(path == master ? masterHolds : backupHolds)) continue;
    EXPECT_EQ(ToString(WithoutNote(MetadataOf(path))), ToString(kept.master))
        << "the owner, mode or attributes of " << path;
  }
}

// The row of the lifecycle table, told by records where another program
// added some.
Lifecycle RowByRecords(const PurgeCase& crashed, const Kept& kept) {
  // The order of the tests decides: strict readings come first, as the loose ones accept much of
  // what the strict ones do. It records a failure itself when no row fits, so callers need not.
  Records records{crashed, kept.added};
  std::string master = crashed.Master(), backup = crashed.Backup();
  bool masterThere = PathExists(master), backupThere = PathExists(backup);
  if (!masterThere && backupThere && records.BeginsWithOld(backup)) return Lifecycle::kAfterRename;
  if (masterThere && !backupThere && records.IsOld(master)) return Lifecycle::kUntouched;
  if (masterThere && !backupThere && records.IsNew(master)) return Lifecycle::kBackupDeleted;
  if (masterThere && backupThere) {
    struct stat one, other;
    // One inode under two names, which LayState reproduces with a hard link.
    if (stat(master.c_str(), &one) == 0 && stat(backup.c_str(), &other) == 0 &&
        one.st_ino == other.st_ino && records.IsOld(master))
      return Lifecycle::kUnderBothNames;
    // The old master is still under its own name and untouched, so the backup's name can only hold
    // a new master in the making.
    if (records.IsOld(master) && records.IsPartOfNew(backup)) return Lifecycle::kNewMasterNamed;
    // Must come before the next test, which a whole new master under the master's name would pass
    // as well.
    if (records.IsNew(master) && records.BeginsWithOld(backup)) return Lifecycle::kNewMasterInPlace;
    // The loosest row: even an empty master passes beside a backup that begins with the old
    // master.
    if (records.BeginsWithOld(backup) && records.IsPartOfNew(master))
      return Lifecycle::kOldMasterAside;
  }
  ADD_FAILURE() << "records at risk: master holds " << Held(master) << ", backup holds "
                << Held(backup) << "; the old master was " << ToString(crashed.oldMaster)
                << ", the new master must be " << ToString(crashed.newMaster) << ", with "
                << kept.added.size() << " records another program added";
  return Lifecycle::kRecordsAtRisk;
}

// The next runs where another program added records: a check changes
// nothing; a purge completes where no backup is left, else stops touching
// nothing, and then a recovery and a purge complete; what they leave is the
// new master followed by added records, each once in their order, every
// one flushed among them, and no backup.
Recovered ExpectTheNextRunsKeepTheRecords(const PurgeCase& crashed, const Kept& kept,
                                          const std::vector<size_t>& flushed,
                                          const PurgeRunner& run) {
  // Starts the runs in the laid directory and so changes it; the state must have been checked
  // before.
  SCOPED_TRACE("the next runs, by records");
  std::string data = crashed.dir + "/DATA";
  // Noted before any run, since the recovery takes the backup away and both the expected exits and
  // the result depend on it.
  bool backupLeft = PathExists(crashed.Backup());
  // The leading :: picks the StateOf declared outside this unnamed namespace, which takes a
  // directory; the one defined above hides it otherwise.
  auto before = ::StateOf(data);
  ProgramRun check = run({"--check", "SWAPWELL.CFG"});
  EXPECT_EQ(check.exitStatus, backupLeft ? kExitRecoverableBackup : kExitComplete) << check.output;
  EXPECT_EQ(::StateOf(data), before) << "a check changed a file";
  ProgramRun next = run({"SWAPWELL.CFG"});
  if (backupLeft) {
    EXPECT_EQ(next.exitStatus, kExitFatalStop) << next.output;
    EXPECT_EQ(::StateOf(data), before) << "a purge that stopped changed a file";
    ProgramRun recover = run({"--recover", "SWAPWELL.CFG"});
    EXPECT_EQ(recover.exitStatus, kExitComplete) << recover.output;
    ProgramRun last = run({"SWAPWELL.CFG"});
    EXPECT_EQ(last.exitStatus, kExitComplete) << last.output;
  } else {
    EXPECT_EQ(next.exitStatus, kExitComplete) << next.output;
  }
  EXPECT_FALSE(PathExists(crashed.Backup()));
  Records records{crashed, kept.added};
  std::optional<std::string> tail = records.After(crashed.Master(), crashed.newMaster);
  EXPECT_TRUE(tail) << "the master is not the new master: it holds " << Held(crashed.Master());
  if (tail) {
    // The search for each record starts behind the last one found, which refuses both a repeat and
    // a wrong order but allows gaps. With four records added, a tail of the 1st, 3rd and 4th
    // passes, and the 2nd is then missed only if it was flushed.
    size_t nextAdded = 0;
    std::set<size_t> there;
    EXPECT_EQ(tail->size() % kRecordLength, 0u);
    for (size_t at = 0; at + kRecordLength <= tail->size(); at += kRecordLength) {
      auto found = std::find(kept.added.begin() + static_cast<std::ptrdiff_t>(nextAdded),
                             kept.added.end(), tail->substr(at, kRecordLength));
      EXPECT_NE(found, kept.added.end())
          << "record " << at / kRecordLength + 1 << " after the new master is no added record "
          << "in its order";
      // Nothing after an unknown record can be placed, so the rest is not searched.
      if (found == kept.added.end()) break;
      nextAdded = static_cast<size_t>(found - kept.added.begin()) + 1;
      there.insert(nextAdded - 1);
    }
    for (size_t k : flushed)
      EXPECT_TRUE(there.contains(k))
          << "the record another program added " << k + 1 << "th, flushed, is lost";
  }
  return backupLeft ? Recovered::kRestored : Recovered::kNothing;
}

// A journal orders a file's data that lands past its flushed length (its
// blocks allocated, its length set) after every name and metadata change
// made before it: of a file with such data landing, how many of the
// journal's changes not flushed must have landed, those before the file's
// first write not flushed; 0 where none lands so.
int JournalBefore(const RecordedRun& run, const Disk& disk, int file, const FileCut& cut) {
  // EveryCut drops cuts that land fewer journal changes than this, and RandomCuts raises `landed`
  // to it.
  CrashState flushed;
  // A state with nothing but the flushed counts, so that SizeIn gives the length at the last
  // flush.
  flushed.content = disk.flushedContent;
  int64_t flushedSize = SizeIn(run, flushed, file);
  // Any later change reflected in the length means that the length itself went through the
  // journal.
  bool extends = cut.sizedBy > 0;
  size_t sector = 0;
  int journal = 0, before = -1;
  for (size_t j : disk.unflushed) {
    const Change& change = run.changes[j];
    if (IsJournalChange(change)) ++journal;
    if (!IsContentChange(change) || change.file != file) continue;
    // Fixed at the file's first unflushed content change. For a create, a mode change, a write and
    // a rename, all unflushed, a landing sector of the write past the flushed length gives 2: the
    // rename came later and is not needed.
    if (before < 0) before = journal;
    for (const auto& [at, length] : PiecesOf(change)) {
      if (sector < cut.sectors.size() && cut.sectors[sector] &&
          change.offset + at + length > flushedSize)
        extends = true;
      // Moves on for lost sectors too, to stay in step with the cut's list over all of the file's
      // writes.
      ++sector;
    }
  }
  // `before` is still -1 when the file has no content among the unflushed changes.
  return extends && before > 0 ? before : 0;
}

// Pairs of two files' samples, or more files' rows: each index is of one
// file's sample, of `sizes`.
std::vector<std::vector<size_t>> Crossings(const std::vector<size_t>& sizes) {
  size_t product = 1;
  // Capped one past the limit, which shows that it is exceeded without the product overflowing
  // when many files are crossed.
  for (size_t size : sizes) product = std::min(product * size, kMostCrossed + 1);
  std::vector<std::vector<size_t>> crossings;
  if (product <= kMostCrossed) {
    std::vector<size_t> at(sizes.size(), 0);
    for (size_t n = 0; n < product; ++n) {
      crossings.push_back(at);
      // Counts up like an odometer whose first index turns fastest: sizes 2 and 3 give (0,0),
      // (1,0), (0,1), (1,1), (0,2), (1,2).
      for (size_t i = 0; i < at.size() && ++at[i] == sizes[i]; ++i) at[i] = 0;
    }
    return crossings;
  }
  // Too many to cross in full, so the samples are paired in step, twice, the second time shifted
  // by half the longest. Every sample of every file still appears. Sizes 10 and 8 give 20
  // crossings instead of 80, and the first file's sample 3 meets the second's 3 and then 0.
  size_t most = *std::max_element(sizes.begin(), sizes.end());
  for (size_t shift : {size_t{0}, most / 2}) {
    for (size_t k = 0; k < most; ++k) {
      std::vector<size_t> at;
      for (size_t i = 0; i < sizes.size(); ++i)
        at.push_back(i == 0 ? std::min(k, sizes[i] - 1) : (k + shift) % sizes[i]);
      crossings.push_back(at);
    }
  }
  return crossings;
}

// Where another program wrote, the file's later writes land whole or not
// at all, in order.
bool ByAnotherProgram(const RecordedRun& run, const std::vector<size_t>& content) {
  // One write by the other program is enough to put all of the file's unflushed content under this
  // rule, the run's own writes included.
  return std::any_of(content.begin(), content.end(),
                     [&](size_t j) { return run.changes[j].beside; });
}

std::string ReadAttribute(const std::string& path, const char* name) {
  // The first call asks for the length, the second reads. An attribute that is missing, or no
  // longer fits at the second call, gives "".
  ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) return "";
  std::string value(size, '\0');
  size = lgetxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : size);
  return value;
}

}  // namespace

FileMetadata MetadataOf(const std::string& path) {
  FileMetadata metadata;
  struct stat info;
  // The path itself is looked at, not what a symbolic link leads to. A missing file gives the
  // default metadata and no failure.
  if (lstat(path.c_str(), &info) != 0) return metadata;
  metadata.owner = info.st_uid;
  metadata.group = info.st_gid;
  metadata.mode = info.st_mode;
  ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return metadata;
  std::vector<char> names(size);
  size = llistxattr(path.c_str(), names.data(), names.size());
  // The list holds the names one after another, each ended by a zero byte, hence the step of its
  // length and one. A failed second call leaves -1 and the loop does not start.
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    // Attributes under "security." belong to the system's security modules, which may label a laid
    // file differently, so they are neither compared nor laid.
    if (strncmp(name, "security.", 9) != 0) metadata.attributes[name] = ReadAttribute(path, name);
  }
  return metadata;
}

std::string ToString(const FileMetadata& metadata) {
  std::ostringstream text;
  // Back to decimal after the mode, or the attributes' lengths below would be printed in octal.
  text << "owner " << metadata.owner << ":" << metadata.group << ", mode " << std::oct
       << metadata.mode << std::dec;
  for (const auto& [name, value] : metadata.attributes)
    text << ", " << name << " of " << value.size() << " bytes";
  return text.str();
}

std::string NameOf(CutModel model) {
  switch (model) {
    case CutModel::kStrict: return "strict";
    case CutModel::kInOrder: return "in-order";
    case CutModel::kFileSystem: return "file-system";
    case CutModel::kBtrfs: return "btrfs";
  }
  return "?";
}

// Copies DATA as found, starts the run under the interposer, turns its trace into `changes`, and
// then proves the reading by replaying all of it and comparing with what the run left. The copies
// have to come first, since the run changes the files in place.
RecordedRun::RecordedRun(const std::string& dir, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::string& command,
                         const std::vector<std::string>& beside) {
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/DATA")) {
    EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
    // Numbers are given in the order the directory lists its files; SizeOfFound and others take a
    // number below found.size() to mean a file with a copy "found-N".
    int file = static_cast<int>(found.size());
    std::filesystem::copy_file(entry.path(), store.File("found-" + std::to_string(file)));
    found[entry.path().filename().string()] = file;
    firstMetadata[file] = MetadataOf(entry.path().string());
    struct stat info;
    EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
    // The trace names files by inode, and this map turns them into the run's numbers; files the
    // run makes are added as their lines are read.
    fileOfInode[info.st_ino] = file;
  }
  // One numbering for every process of the run (a command's children, the
  // other program beside it).
  WriteBytes(store.File("shared"), std::string(8, '\0'));
  // The same settings go to both programs, so that their operations share one log, one trace and
  // one count.
  std::vector<std::string> settings = {"SWAPWELL_FAULT_LOG=" + store.File("operations"),
                                       "SWAPWELL_FAULT_TRACE=" + store.File("trace"),
                                       "SWAPWELL_FAULT_SHARED=" + store.File("shared")};
  std::vector<std::string> prefix = WithFaultInterposer(dir, settings);
  prefix.insert(prefix.end(), environment.begin(), environment.end());
  pid_t besideRun = -1;
  // The other program is started first and runs alongside; its output goes to a file of its own,
  // shown if it fails.
  if (!beside.empty()) {
    std::vector<std::string> other = WithFaultInterposer(dir, settings);
    other.push_back("SWAPWELL_FAULT_BESIDE=1");
    other.insert(other.end(), beside.begin(), beside.end());
    besideRun = StartCommand(other, dir, store.File("beside-output"));
  }
  if (command.empty()) {
    run = RunPurge(arguments, dir, prefix);
  } else {
    prefix.push_back(command);
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    run = RunCommand(prefix, dir);
  }
  // Waited for before the log and trace are read, so that its last operations are in them.
  if (besideRun > 0) {
    besideExitStatus = WaitForPurge(besideRun);
    EXPECT_EQ(besideExitStatus, 0) << ReadBytes(store.File("beside-output"));
  }

  // Each line begins with its number and a space, which are cut off. A line without a space is
  // kept whole, as npos + 1 wraps round to 0.
  std::istringstream log(ReadBytes(store.File("operations")));
  for (std::string line; std::getline(log, line);)
    operations.push_back(line.substr(line.find(' ') + 1));

  std::ifstream trace(store.File("trace"), std::ios::binary);
  int nextFile = static_cast<int>(found.size());
  // For changes that must concern a file in DATA; an unknown inode fails the test. Flushes look in
  // the map themselves, since they may rightly concern other files.
  auto fileOf = [&](const std::string& inode) {
    auto known = fileOfInode.find(std::stoull(inode));
    if (known != fileOfInode.end()) return known->second;
    ADD_FAILURE() << "the run changed file " << inode << ", not in DATA";
    return -1;
  };
  auto mode = [](const std::string& octal) {
    return static_cast<uint32_t>(std::stoul(octal, nullptr, 8));
  };
  // The trace mixes text lines with raw bytes: after a write's or setxattr's line come as many
  // bytes as it says, which have to be skipped before the next line can be read.
  for (std::string line; std::getline(trace, line);) {
    std::vector<std::string> fields = FieldsOf(line);
    Change change;
    if (!fields.empty() && fields.back() == "beside") {
      // The mark is taken off here, so that the field counts tested below are the same for both
      // programs.
      change.beside = true;
      fields.pop_back();
    }
    if (fields.size() < 3) {
      ADD_FAILURE() << "a line of the trace the harness cannot read: " << line;
      // Gives up rather than going on: once a line is unreadable, nothing tells where the next one
      // begins.
      break;
    }
    change.operation = std::stoll(fields[0]);
    const std::string& kind = fields[1];
    if ((kind == "create" || kind == "tmpfile") && fields.size() == 7) {
      change.kind = kind == "create" ? Change::kCreate : Change::kNewFile;
      // Replaces an earlier entry for the inode. A file system may give a deleted file's number to
      // a new file, and later lines then mean the new one.
      change.file = fileOfInode[std::stoull(fields[2])] = nextFile++;
      if (kind == "create") change.name = NameInData(fields[3]);
      // A file made without a name is traced with its directory in place of a path.
      if (kind == "tmpfile" && fields[3] != "DATA" && fields[3] != "DATA/.")
        ADD_FAILURE() << "the run made a file outside DATA: " << line;
      firstMetadata[change.file] = {
          std::stoll(fields[4]), std::stoll(fields[5]), mode(fields[6]), {}};
    } else if (kind == "linkfile") {
      change.kind = Change::kLinkFile;
      change.file = fileOf(fields[2]);
      change.to = NameInData(fields[3]);
    } else if (kind == "exchange") {
      change.kind = Change::kExchange;
      change.name = NameInData(fields[2]);
      change.to = NameInData(fields[3]);
    } else if (kind == "write") {
      change.kind = Change::kWrite;
      change.file = fileOf(fields[2]);
      change.offset = std::stoll(fields[3]);
      change.length = std::stoll(fields[4]);
      // The bytes stay in the trace and are read from this position when a state is laid, so a
      // long run is not held in memory.
      change.tracePosition = trace.tellg();
      trace.seekg(change.length, std::ios::cur);
    } else if (kind == "resize") {
      change.kind = Change::kResize;
      change.file = fileOf(fields[2]);
      change.length = std::stoll(fields[3]);
    } else if (kind == "rename" || kind == "link") {
      change.kind = kind == "rename" ? Change::kRename : Change::kLink;
      change.name = NameInData(fields[2]);
      change.to = NameInData(fields[3]);
    } else if (kind == "delete") {
      change.kind = Change::kDelete;
      change.name = NameInData(fields[2]);
    } else if (kind == "owner" && fields.size() == 6) {
      change.kind = Change::kOwner;
      change.file = fileOf(fields[2]);
      change.owner = std::stoll(fields[3]);
      change.group = std::stoll(fields[4]);
      change.mode = mode(fields[5]);
    } else if (kind == "mode" && fields.size() == 4) {
      change.kind = Change::kMode;
      change.file = fileOf(fields[2]);
      change.mode = mode(fields[3]);
    } else if (kind == "setxattr" && fields.size() == 6) {
      change.kind = Change::kSetAttribute;
      change.file = fileOf(fields[2]);
      change.mode = mode(fields[3]);
      change.attribute = fields[4];
      change.length = std::stoll(fields[5]);
      change.tracePosition = trace.tellg();
      trace.seekg(change.length, std::ios::cur);
    } else if (kind == "removexattr" && fields.size() == 5) {
      change.kind = Change::kRemoveAttribute;
      change.file = fileOf(fields[2]);
      change.mode = mode(fields[3]);
      change.attribute = fields[4];
    } else if (kind == "fsync") {
      // A flush of a file outside DATA (the configuration) keeps nothing here.
      auto known = fileOfInode.find(std::stoull(fields[2]));
      // The flush adds no change, though its operation still has its number; a cut may therefore
      // fall on an operation with no change of its own.
      if (known == fileOfInode.end()) continue;
      change.kind = Change::kFileFlush;
      change.file = known->second;
    } else if (kind == "dirsync") {
      if (fields[2] != "DATA") continue;
      change.kind = Change::kDirectoryFlush;
    } else {
      ADD_FAILURE() << "the harness cannot replay: " << line;
      continue;
    }
    changes.push_back(change);
  }
  EXPECT_TRUE(trace.eof()) << "the trace ends in the middle of a write";
  // Two processes' opens are traced after they are numbered: by number,
  // they are in the order made.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& one, const Change& other) {
    return one.operation < other.operation;
  });
  // Built only after the sort, because they hold indices into `changes`.
  for (size_t i = 0; i < changes.size(); ++i) {
    if (IsContentChange(changes[i])) contentOf[changes[i].file].push_back(i);
    if (IsMetadataChange(changes[i])) metadataOf[changes[i].file].push_back(i);
  }
  NoteInvolved(this);

  // The replay itself: every change landed, it lays what the run left,
  // bytes, names and metadata.
  TempDir replayed;
  // A cut after the last operation with `landed` at INT_MAX lands everything, flushed or not.
  CrashState all = StateOf(*this, {static_cast<int64_t>(operations.size()), INT_MAX},
                           IgnoredFlush::kNone, CutModel::kInOrder);
  LayState(*this, all, PurgeCase{}, replayed);
  // If this fails, the trace or its reading is wrong, and nothing a cut shows could be relied on.
  EXPECT_EQ(DigestsIn(replayed.File("DATA")), DigestsIn(dir + "/DATA"))
      << "the replay of the trace is not what the run left";
  for (const auto& [name, file] : all.names)
    EXPECT_EQ(ToString(Comparable(MetadataOf(replayed.File("DATA/" + name)))),
              ToString(Comparable(MetadataOf(dir + "/DATA/" + name))))
        << "the replay of the trace gives " << name << " other metadata than the run";

  // Once the run has ended, what it left is on stable storage: a complete
  // run's files, names and metadata as the strict model keeps them after
  // its last operation, and any run's note on a file the strict model keeps.
  CrashState strict = StateOf(*this, {static_cast<int64_t>(operations.size())}, IgnoredFlush::kNone,
                              CutModel::kStrict);
  // Equal text means that no change is left unflushed that would show in DATA. A run that did not
  // complete is not held to this.
  if (run.exitStatus == kExitComplete) {
    EXPECT_EQ(Describe(*this, strict), Describe(*this, all))
        << "what the run left is not on stable storage once it has ended";
  }
  // Files with a name in the strict state. A file whose name was not flushed cannot be expected to
  // keep its note.
  std::set<int> kept;
  for (const auto& [name, file] : strict.names) kept.insert(file);
  for (const auto& [name, file] : all.names) {
    if (!kept.contains(file) ||
        !MetadataIn(*this, all, file).attributes.contains(kRunNoteAttribute))
      continue;
    EXPECT_TRUE(MetadataIn(*this, strict, file).attributes.contains(kRunNoteAttribute))
        << "the run's note on " << name << " is not on stable storage once the run has ended";
  }
}

// Changes the recorded run in place, to act as a program that does one step in the wrong order.
// The operations are renumbered, so cuts have to be made after it.
void MoveStep(RecordedRun* run, MovedStep step) {
  std::vector<Change>& changes = run->changes;
  // The last change of a kind before index `before`; with `ofNewFile` only one to a file the run
  // made.
  auto last = [&](Change::Kind kind, size_t before, bool ofNewFile = false) {
    std::optional<size_t> found;
    for (size_t i = 0; i < before; ++i)
      if (changes[i].kind == kind &&
          (!ofNewFile || changes[i].file >= static_cast<int>(run->found.size())))
        found = i;
    return found;
  };
  std::optional<size_t> removal = last(Change::kDelete, changes.size());
  ASSERT_TRUE(removal) << "the run deleted nothing";
  std::optional<size_t> to;
  switch (step) {
    case MovedStep::kNone: break;
    case MovedStep::kDeleteBeforeFileFlush: {
      // The new master's last flush before the delete goes after it: the
      // names, the new master's among them, change before its bytes are
      // on the disk.
      std::optional<size_t> flush = last(Change::kFileFlush, *removal, true);
      ASSERT_TRUE(flush) << "the run flushed no file it made";
      Change moved = changes[*flush];
      // Inserted before the old one is erased: the flush lies before the delete, so its index
      // still holds. With the flush at 4 and the delete at 8, the delete ends at 7 and the flush
      // at 8.
      changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*removal) + 1, moved);
      changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(*flush));
      break;
    }
    case MovedStep::kDeleteBeforeDirectoryFlush:
      // The delete takes this flush's index below, which puts the flush right behind it.
      to = last(Change::kDirectoryFlush, *removal);
      break;
    case MovedStep::kCreateNamedLate: {
      std::optional<size_t> create = last(Change::kCreate, changes.size());
      ASSERT_TRUE(create) << "the run created nothing";
      Change name = changes[*create];
      // Splits the create in two: where it stood the file is made without a name, and the name is
      // given just after the delete. The writes in between keep their file number.
      name.kind = Change::kLinkFile;
      name.to = name.name;
      changes[*create].kind = Change::kNewFile;
      changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*removal) + 1, name);
      break;
    }
  }
  if (to) {
    Change moved = changes[*removal];
    // `to` lies before the delete, so erasing the delete first does not move the place it goes to.
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(*removal));
    changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*to), moved);
  }
  // Whatever holds indices or numbers of the old order is built anew. This happens for kNone as
  // well, so that a run not altered is numbered the same way.
  run->operations.clear();
  run->contentOf.clear();
  run->metadataOf.clear();
  for (size_t i = 0; i < changes.size(); ++i) {
    // From here on there is one operation per change, counted from 1; operations of the program
    // that changed nothing in DATA drop out.
    changes[i].operation = static_cast<int64_t>(i + 1);
    run->operations.push_back(Describe(changes[i]) +
                              (changes[i].kind == Change::kFileFlush
                                   ? "flush of file " + std::to_string(changes[i].file)
                               : changes[i].kind == Change::kDirectoryFlush ? "flush of DATA"
                                                                            : ""));
    if (IsContentChange(changes[i])) run->contentOf[changes[i].file].push_back(i);
    if (IsMetadataChange(changes[i])) run->metadataOf[changes[i].file].push_back(i);
  }
  // Who held a name at each change may differ in the new order.
  NoteInvolved(run);
}

// Chooses cuts of one file's unflushed content, as trying every set of sectors would grow as a
// power of two. It takes whole writes landed or lost, blocks lost or torn at a write's ends, and a
// few random sets. `content` has to be ContentOf's list, as the sectors are counted along it.
std::vector<FileCut> FileSystemSample(const RecordedRun& run, const std::vector<size_t>& content) {
  int changes = static_cast<int>(content.size());
  std::vector<size_t> writes;  // their first sector
  size_t sectors = 0;
  for (size_t j : content) {
    // A resize has no sectors and gets an empty range here, so it shows only through sizedBy.
    writes.push_back(sectors);
    sectors += PiecesOf(run.changes[j]).size();
  }
  auto endOf = [&](size_t w) { return w + 1 < content.size() ? writes[w + 1] : sectors; };
  // Lands or loses whole writes, with the length as after every change: a lost write then leaves
  // zeros, or what lay there before, under the full length.
  auto ofWrites = [&](const std::vector<bool>& landed) {
    FileCut cut{std::vector<bool>(sectors, false), changes};
    for (size_t w = 0; w < content.size(); ++w)
      for (size_t s = writes[w]; s < endOf(w); ++s) cut.sectors[s] = landed[w];
    return cut;
  };
  // Only prefixes here, from nothing to all, each with the length after just the writes in it:
  // three writes give four cuts.
  if (ByAnotherProgram(run, content)) {
    std::vector<FileCut> prefixes;
    for (int k = 0; k <= changes; ++k) {
      std::vector<bool> landed(content.size(), false);
      std::fill(landed.begin(), landed.begin() + k, true);
      FileCut cut = ofWrites(landed);
      cut.sizedBy = k;
      prefixes.push_back(cut);
    }
    return prefixes;
  }
  // The two ends of the range: nothing landed, not even the length, and everything landed.
  std::vector<FileCut> sample = {{std::vector<bool>(sectors, false), 0},
                                 ofWrites(std::vector<bool>(content.size(), true))};
  if (content.size() <= 4) {
    // Every subset but the full one, which is in the sample already. Three writes give masks 0 to
    // 6; mask 0 differs from the first cut above in having the full length with no data.
    for (size_t mask = 0; mask + 1 < (size_t{1} << content.size()); ++mask) {
      std::vector<bool> landed(content.size());
      for (size_t w = 0; w < content.size(); ++w) landed[w] = (mask >> w & 1) != 0;
      sample.push_back(ofWrites(landed));
    }
  } else {
    // Past four changes the subsets would be too many, so each change lands alone and each is lost
    // alone: ten changes give 20 cuts instead of 1023.
    for (size_t w = 0; w < content.size(); ++w) {
      std::vector<bool> one(content.size(), false);
      one[w] = true;
      sample.push_back(ofWrites(one));
      one.flip();
      sample.push_back(ofWrites(one));
    }
  }
  // A write's first and last 4 KiB block lost, and each torn: its sectors
  // from the middle of the block on lost.
  for (size_t w = 0; w < content.size(); ++w) {
    const Change& change = run.changes[content[w]];
    std::vector<std::pair<int64_t, int64_t>> pieces = PiecesOf(change);
    if (pieces.empty()) continue;
    // Blocks are those of the file, so a write that begins in the middle of one has a short first
    // block.
    auto blockOf = [&](size_t p) { return (change.offset + pieces[p].first) / kBlock; };
    // A write within one block gives the same block twice; CheckCuts drops the repeated state.
    for (int64_t block : {blockOf(0), blockOf(pieces.size() - 1)}) {
      for (bool torn : {false, true}) {
        FileCut cut = ofWrites(std::vector<bool>(content.size(), true));
        for (size_t p = 0; p < pieces.size(); ++p) {
          int64_t at = change.offset + pieces[p].first;
          // Lost whole, or when torn from the block's middle on. For a write of 8192 bytes at 0,
          // tearing the last block loses the sectors from 6144 on, pieces 12 to 15.
          if (blockOf(p) == block && (!torn || at % kBlock >= kBlock / 2))
            cut.sectors[writes[w] + p] = false;
        }
        sample.push_back(cut);
      }
    }
  }
  // Seeded from the changes themselves, so the same unflushed content gets the same random cuts at
  // each operation and in each run of the test. The repeats then fall together as one state.
  uint64_t seed = 17;
  for (size_t j : content) seed = seed * 1000003 + j;
  std::mt19937_64 random(seed);
  for (int i = 0; i < 4 && sectors > 0; ++i) {
    // The length is drawn apart from the sectors, so data can land past it and length without
    // data.
    FileCut cut{std::vector<bool>(sectors), std::uniform_int_distribution<int>(0, changes)(random)};
    for (size_t s = 0; s < sectors; ++s) cut.sectors[s] = (random() & 1) != 0;
    sample.push_back(cut);
  }
  return sample;
}

// Covers a cut after each operation, and at 0 before the first. For each it lists what may have
// landed by then, as the model allows. The same model and `ignored` must be passed on to
// CheckCuts.
std::vector<PowerCut> EveryCut(const RecordedRun& run, CutModel model, IgnoredFlush ignored) {
  std::vector<PowerCut> cuts;
  for (int64_t after = 0; after <= static_cast<int64_t>(run.operations.size()); ++after) {
    if (LandsApart(model)) {
      Disk disk = DiskAfter(run, after, ignored);
      int journal = JournalChangesIn(run, disk);
      std::vector<int> files;
      std::vector<std::vector<FileCut>> samples;
      // The set lists files in ascending order; `files` and `samples` are filled side by side, and
      // index i means the same file in both and in each crossing.
      for (int file : FilesIn(run, disk.unflushed)) {
        files.push_back(file);
        samples.push_back(FileSystemSample(run, ContentOf(run, disk.unflushed, file)));
      }
      std::vector<size_t> sizes(samples.size());
      for (size_t i = 0; i < samples.size(); ++i) sizes[i] = samples[i].size();
      // With no file content at risk there is a single empty crossing, so that the cuts that
      // differ only in names and metadata are still made.
      std::vector<std::vector<size_t>> crossings =
          files.empty() ? std::vector<std::vector<size_t>>{{}} : Crossings(sizes);
      for (int landed = 0; landed <= journal; ++landed) {
        for (const std::vector<size_t>& crossing : crossings) {
          PowerCut cut{after, landed};
          bool possible = true;
          for (size_t i = 0; i < files.size(); ++i) {
            // Overwritten for every crossing, as `cut` is made anew each time.
            cut.files[files[i]] = samples[i][crossing[i]];
            possible =
                possible && landed >= JournalBefore(run, disk, files[i], cut.files[files[i]]);
          }
          if (possible) cuts.push_back(cut);
        }
      }
      continue;
    }
    // The cut at which nothing unflushed landed, which is all the strict model has.
    cuts.push_back({after});
    if (model == CutModel::kStrict) continue;
    Disk disk = DiskAfter(run, after, ignored);
    for (int landed = 1; landed <= static_cast<int>(disk.unflushed.size()); ++landed) {
      cuts.push_back({after, landed});
      const Change& last = run.changes[disk.unflushed[landed - 1]];
      // Only the run's own writes are also cut short; another program's land whole.
      if (last.kind != Change::kWrite || last.beside) continue;
      std::vector<int64_t> boundaries = BoundariesIn(last);
      std::set<int64_t> chosen;
      // The first, middle and last boundary inside the write stand for all of them; the set drops
      // repeats when there are fewer than three.
      if (!boundaries.empty())
        chosen = {boundaries.front(), boundaries[boundaries.size() / 2], boundaries.back()};
      for (int64_t bytes : chosen) cuts.push_back({after, landed, bytes});
    }
  }
  return cuts;
}

// Draws cuts EveryCut would not choose, from the flushes as they were done. The seed fixes the
// sequence, so a failing cut can be made again.
std::vector<PowerCut> RandomCuts(const RecordedRun& run, int count, uint64_t seed, CutModel model) {
  std::mt19937_64 random(seed);
  // Both ends are included, so upTo(0) is 0 and a count of unflushed changes may be drawn in full.
  auto upTo = [&](int64_t most) { return std::uniform_int_distribution<int64_t>(0, most)(random); };
  std::vector<PowerCut> cuts;
  for (int i = 0; i < count; ++i) {
    PowerCut cut;
    cut.after = upTo(static_cast<int64_t>(run.operations.size()));
    Disk disk = DiskAfter(run, cut.after, IgnoredFlush::kNone);
    if (LandsApart(model)) {
      cut.landed = static_cast<int>(upTo(JournalChangesIn(run, disk)));
      for (int file : FilesIn(run, disk.unflushed)) {
        std::vector<size_t> content = ContentOf(run, disk.unflushed, file);
        FileCut& fileCut = cut.files[file];
        fileCut.sizedBy = static_cast<int>(upTo(static_cast<int64_t>(content.size())));
        bool whole = ByAnotherProgram(run, content);
        // One flag per piece, in the order of the changes, as LayFile reads them.
        for (size_t j : content) {
          int64_t how = upTo(whole ? 1 : 2);  // whole, lost, or sectors at random
          size_t pieces = PiecesOf(run.changes[j]).size();
          for (size_t s = 0; s < pieces; ++s)
            fileCut.sectors.push_back(how == 0 || (how == 2 && (random() & 1) != 0));
        }
        // Where EveryCut drops an impossible cut, this one raises `landed` until the journal has
        // what the data needs. The maximum over the files meets the demand of each.
        cut.landed = std::max(cut.landed, JournalBefore(run, disk, file, fileCut));
      }
      cuts.push_back(cut);
      continue;
    }
    cut.landed = static_cast<int>(upTo(static_cast<int64_t>(disk.unflushed.size())));
    if (cut.landed > 0) {
      const Change& last = run.changes[disk.unflushed[cut.landed - 1]];
      std::vector<int64_t> boundaries =
          last.kind == Change::kWrite && !last.beside ? BoundariesIn(last) : std::vector<int64_t>{};
      // One chance in as many as there are boundaries, and one more, that it lands whole.
      int64_t pick = upTo(static_cast<int64_t>(boundaries.size()));
      // With two boundaries the pick is 0, 1 or 2, and 2 leaves lastWriteBytes unset, so the write
      // is whole.
      if (pick < static_cast<int64_t>(boundaries.size())) cut.lastWriteBytes = boundaries[pick];
    }
    cuts.push_back(cut);
  }
  return cuts;
}

// Lays a cut without checking it, for a caller that goes on with the files itself. The case given
// is empty, as only the directory matters here.
void LayCut(const RecordedRun& run, const PowerCut& cut, CutModel model, const TempDir& dir) {
  LayState(run, StateOf(run, cut, IgnoredFlush::kNone, model), PurgeCase{}, dir);
}

// A run may have started from a stopped one with only the backup left, whose metadata then stands
// for the master's. With neither found the metadata is at its defaults.
FileMetadata MastersMetadata(const RecordedRun& run) {
  auto master = run.found.find("SWAPWELL.DAT");
  if (master == run.found.end()) master = run.found.find("SWAPWELL.BAK");
  if (master == run.found.end()) return {};
  return WithoutNote(run.firstMetadata.at(master->second));
}

// Checks each distinct state once: lays it, tests it as it stands, tells its row of the lifecycle,
// starts the next runs and tests what they leave. `checked` carries results from one call to the
// next. Its key holds file numbers and counts but no bytes, so it may be shared only between calls
// on the same run, purge and added records.
void CheckCuts(const RecordedRun& run, const std::vector<PowerCut>& cuts, CutModel model,
               IgnoredFlush ignored, const PurgeCase& purge, const Kept& kept, ProofTally* tally,
               CheckedStates* checked) {
  CheckedStates own;
  if (checked == nullptr) checked = &own;
  std::set<std::string> counted;
  std::vector<int64_t> flushedAfter = FlushedAfter(run, kept.added);
  for (const PowerCut& cut : cuts) {
    tally->Count("cuts");
    CrashState state = StateOf(run, cut, ignored, model);
    std::string left = Describe(run, state);
    // Distinct within this call, while "cuts" above counts every one, so the summary shows how
    // many cuts fell together.
    if (!counted.insert(left).second) continue;
    tally->Count("states");
    auto known = checked->find(left);
    if (known != checked->end()) {
      // A state known from an earlier call is not laid again, but its row and recovery still count
      // towards this call's tally.
      ++tally->left[known->second.row];
      if (known->second.restored) ++tally->restored;
      continue;
    }
    SCOPED_TRACE(Describe(run, cut, model, ignored) + " leaves DATA holding " + left);
    TempDir dir;
    PurgeCase crashed = LayState(run, state, purge, dir);
    std::vector<size_t> flushed;
    // Only records flushed by the time of the cut can be demanded of the state.
    for (size_t k = 0; k < flushedAfter.size(); ++k)
      if (flushedAfter[k] <= cut.after) flushed.push_back(k);
    ExpectTheStateKeepsThePromise(crashed, kept, flushed, tally->masterAlwaysWhole);
    auto runner = [&](const std::vector<std::string>& arguments) {
      return RunPurge(arguments, dir.path);
    };
    // With no added records the files can be told by their whole content; with some, the records
    // have to be looked at one by one.
    Lifecycle row = kept.added.empty() ? LifecycleOf(crashed) : RowByRecords(crashed, kept);
    // Remembered so that the growth of the tally below tells whether this state was restored.
    int restored = tally->restored;
    if (row == Lifecycle::kRecordsAtRisk) {  // LifecycleOf or RowByRecords said what is lost
      ++tally->left[row];
    } else if (kept.added.empty()) {
      tally->NextRunsAfter(crashed, row, runner);
    } else {
      ++tally->left[row];
      if (ExpectTheNextRunsKeepTheRecords(crashed, kept, flushed, runner) == Recovered::kRestored)
        ++tally->restored;
    }
    (*checked)[left] = {row, tally->restored > restored};
    // With records at risk the next runs were not started, so there is no finished master to
    // compare.
    if (row == Lifecycle::kRecordsAtRisk) continue;
    EXPECT_EQ(ToString(WithoutNote(MetadataOf(crashed.Master()))), ToString(kept.master))
        << "the owner, mode or attributes of the master the next runs leave";
  }
}

std::string CutsSummary(const ProofTally& tally) {
  return tally.Of("cuts") + " cuts, " + tally.Of("states") + " distinct crash states (" +
         tally.RowsLeft() + "; a recovery mended it in " + std::to_string(tally.restored) + ")";
}
