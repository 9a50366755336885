#include "testing/power_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "testing/purge_runs_posix.h"

namespace {

using Change = TracedChange;

constexpr int64_t kSector = 512;
constexpr int64_t kBlock = 4096;

std::vector<std::string> FieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  return fields;
}

// The name in DATA of a traced path, or "" (and a failure) for anything else.
std::string NameInData(const std::string& path) {
  if (path.starts_with("DATA/") && path.find('/', 5) == std::string::npos) return path.substr(5);
  ADD_FAILURE() << "the run changed " << path << ", outside DATA: the harness replays DATA only";
  return "";
}

bool IsNameChange(const Change& change) {
  return change.kind == Change::kCreate || change.kind == Change::kRename ||
         change.kind == Change::kExchange || change.kind == Change::kLink ||
         change.kind == Change::kLinkFile || change.kind == Change::kDelete;
}

bool IsContentChange(const Change& change) {
  return change.kind == Change::kWrite || change.kind == Change::kResize;
}

// The flushes the harness treats as not done.
std::vector<bool> IgnoredChanges(const RecordedRun& run, IgnoredFlush ignored) {
  std::vector<bool> ignoring(run.changes.size(), false);
  int foundFiles = static_cast<int>(run.found.size());
  std::optional<size_t> lastDirectoryFlush, beforeDelete;
  for (size_t i = 0; i < run.changes.size(); ++i) {
    const Change& change = run.changes[i];
    if (change.kind == Change::kFileFlush && change.file >= foundFiles)
      ignoring[i] = ignored == IgnoredFlush::kNewMaster;
    if (change.kind == Change::kDirectoryFlush) lastDirectoryFlush = i;
    if (change.kind == Change::kDelete) beforeDelete = lastDirectoryFlush;
  }
  if (ignored == IgnoredFlush::kDirectoryBeforeDelete && beforeDelete)
    ignoring[*beforeDelete] = true;
  return ignoring;
}

void ApplyNameChange(const Change& change, std::map<std::string, int>* names) {
  switch (change.kind) {
    case Change::kCreate: (*names)[change.name] = change.file; break;
    case Change::kRename:
    case Change::kLink: {
      auto source = names->find(change.name);
      if (source == names->end()) break;
      int file = source->second;
      if (change.kind == Change::kRename) names->erase(source);
      (*names)[change.to] = file;
      break;
    }
    case Change::kExchange: {
      auto one = names->find(change.name), other = names->find(change.to);
      if (one == names->end() || other == names->end()) break;
      std::swap(one->second, other->second);
      break;
    }
    case Change::kLinkFile: (*names)[change.to] = change.file; break;
    case Change::kDelete: names->erase(change.name); break;
    default: break;
  }
}

// The changes of `file` among `unflushed`, in order.
std::vector<size_t> ContentOf(const RecordedRun& run, const std::vector<size_t>& unflushed,
                              int file) {
  std::vector<size_t> content;
  for (size_t j : unflushed)
    if (IsContentChange(run.changes[j]) && run.changes[j].file == file) content.push_back(j);
  return content;
}

// A write's pieces in 4 KiB blocks of the file: where each begins in the
// write, and its length.
std::vector<std::pair<int64_t, int64_t>> PiecesOf(const Change& change) {
  std::vector<std::pair<int64_t, int64_t>> pieces;
  if (change.kind != Change::kWrite) return pieces;
  for (int64_t at = change.offset; at < change.offset + change.length;) {
    int64_t end = std::min((at / kBlock + 1) * kBlock, change.offset + change.length);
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
// flushed, how many of each file's writes and resizes are flushed, and the
// changes made since that are not, in order.
struct Disk {
  std::map<std::string, int> flushedNames;
  std::map<int, int> flushedContent;
  std::vector<size_t> unflushed;
};

Disk DiskAfter(const RecordedRun& run, int64_t after, IgnoredFlush ignored) {
  std::vector<bool> ignoring = IgnoredChanges(run, ignored);
  Disk disk;
  disk.flushedNames = run.found;
  std::map<int, int> content;
  for (size_t i = 0; i < run.changes.size() && run.changes[i].operation <= after; ++i) {
    const Change& change = run.changes[i];
    if (IsNameChange(change) || IsContentChange(change)) disk.unflushed.push_back(i);
    if (IsContentChange(change)) ++content[change.file];
    if (ignoring[i]) continue;
    if (change.kind == Change::kFileFlush) {
      disk.flushedContent[change.file] = content[change.file];
      std::erase_if(disk.unflushed, [&](size_t j) {
        return IsContentChange(run.changes[j]) && run.changes[j].file == change.file;
      });
    } else if (change.kind == Change::kDirectoryFlush) {
      for (size_t j : disk.unflushed) ApplyNameChange(run.changes[j], &disk.flushedNames);
      std::erase_if(disk.unflushed, [&](size_t j) { return IsNameChange(run.changes[j]); });
    }
  }
  return disk;
}

// What a cut leaves in DATA: each name's file, and how many of each file's
// writes and resizes, the last of them maybe cut short.
// In the file-system model, each file's changes since its last flush and
// what of them landed.
struct CrashState {
  std::map<std::string, int> names;
  std::map<int, int> content;
  int cutFile = -1;
  int64_t cutBytes = -1;
  std::map<int, std::pair<std::vector<size_t>, FileCut>> unflushed;
};

CrashState StateOf(const RecordedRun& run, const PowerCut& cut, IgnoredFlush ignored,
                   CutModel model) {
  Disk disk = DiskAfter(run, cut.after, ignored);
  CrashState state;
  state.names = disk.flushedNames;
  state.content = disk.flushedContent;
  if (model == CutModel::kFileSystem) {
    int landed = 0;
    for (size_t j : disk.unflushed) {
      if (!IsNameChange(run.changes[j])) continue;
      if (landed++ == cut.landed) break;
      ApplyNameChange(run.changes[j], &state.names);
    }
    for (const auto& [file, fileCut] : cut.files)
      state.unflushed[file] = {ContentOf(run, disk.unflushed, file), fileCut};
    return state;
  }
  for (int i = 0; i < cut.landed && i < static_cast<int>(disk.unflushed.size()); ++i) {
    const Change& change = run.changes[disk.unflushed[i]];
    if (IsContentChange(change)) ++state.content[change.file];
    ApplyNameChange(change, &state.names);
    if (i + 1 == cut.landed && cut.lastWriteBytes >= 0) {
      state.cutFile = change.file;
      state.cutBytes = cut.lastWriteBytes;
    }
  }
  return state;
}

int64_t SizeOfFound(const RecordedRun& run, int file) {
  return file < static_cast<int>(run.found.size())
             ? static_cast<int64_t>(
                   std::filesystem::file_size(run.store.File("found-" + std::to_string(file))))
             : 0;
}

// The bytes of the change's write that a state keeps.
int64_t KeptBytes(const Change& change, const CrashState& state, int n, int count) {
  return n + 1 == count && state.cutFile == change.file && state.cutBytes >= 0 ? state.cutBytes
                                                                               : change.length;
}

int64_t SizeIn(const RecordedRun& run, const CrashState& state, int file) {
  int64_t size = SizeOfFound(run, file);
  int count = state.content.contains(file) ? state.content.at(file) : 0;
  std::vector<size_t> changes(count);
  for (int n = 0; n < count; ++n) changes[n] = run.contentOf.at(file)[n];
  if (state.unflushed.contains(file)) {
    const auto& [later, fileCut] = state.unflushed.at(file);
    changes.insert(changes.end(), later.begin(), later.begin() + fileCut.sizedBy);
  }
  for (size_t n = 0; n < changes.size(); ++n) {
    const Change& change = run.changes[changes[n]];
    if (change.kind == Change::kResize)
      size = change.length;
    else
      size = std::max(
          size, change.offset + (static_cast<int>(n) < count ? KeptBytes(change, state, n, count)
                                                             : change.length));
  }
  return size;
}

// Which of a file's blocks not flushed landed, in few words: the runs of
// them, or when there are many, how many and a digest of which.
std::string DescribeBlocks(const std::vector<bool>& blocks) {
  std::string runs;
  int count = 0, landed = 0;
  uint64_t digest = 1469598103934665603ULL;
  for (size_t i = 0; i < blocks.size(); ++i) {
    digest = (digest ^ (blocks[i] ? 1 : 0)) * 1099511628211ULL;
    if (!blocks[i]) continue;
    ++landed;
    if (i > 0 && blocks[i - 1]) continue;
    size_t end = i;
    while (end + 1 < blocks.size() && blocks[end + 1]) ++end;
    if (++count <= 4)
      runs += (runs.empty() ? "" : ",") + std::to_string(i) +
              (end > i ? "-" + std::to_string(end) : "");
  }
  std::ostringstream text;
  text << landed << " of its " << blocks.size() << " blocks not flushed";
  if (count > 4)
    text << " (" << count << " runs of them, set " << std::hex << digest << ")";
  else if (landed > 0 && landed < static_cast<int>(blocks.size()))
    text << " (" << runs << ")";
  return text.str();
}

// The state in words, which also tells states apart.
std::string Describe(const RecordedRun& run, const CrashState& state) {
  std::string text;
  for (const auto& [name, file] : state.names) {
    if (!text.empty()) text += "; ";
    int count = state.content.contains(file) ? state.content.at(file) : 0;
    int made = static_cast<int>(run.contentOf.contains(file) ? run.contentOf.at(file).size() : 0);
    text +=
        name + ": " + std::to_string(SizeIn(run, state, file)) + " bytes, file " +
        std::to_string(file) +
        (file < static_cast<int>(run.found.size()) ? " as found" : " made by the run") +
        (made > 0 ? " with " + std::to_string(count) + " of its " + std::to_string(made) + " writes"
                  : "");
    if (state.cutFile == file)
      text += ", the last cut to " + std::to_string(state.cutBytes) + " bytes";
    if (state.unflushed.contains(file)) {
      const auto& [later, fileCut] = state.unflushed.at(file);
      text += " flushed, " + DescribeBlocks(fileCut.blocks) + " landed, its length that after " +
              std::to_string(fileCut.sizedBy) + " of the " + std::to_string(later.size()) +
              " later";
    }
  }
  return text.empty() ? "nothing in DATA" : text;
}

std::string Describe(const Change& change) {
  switch (change.kind) {
    case Change::kCreate: return "create " + change.name;
    case Change::kNewFile: return "new file " + std::to_string(change.file);
    case Change::kExchange: return "exchange " + change.name + " and " + change.to;
    case Change::kLinkFile: return "link file " + std::to_string(change.file) + " as " + change.to;
    case Change::kWrite:
      return "write of " + std::to_string(change.length) + " bytes at " +
             std::to_string(change.offset) + " to file " + std::to_string(change.file);
    case Change::kResize: return "resize of file " + std::to_string(change.file);
    case Change::kRename: return "rename " + change.name + " to " + change.to;
    case Change::kLink: return "link " + change.name + " to " + change.to;
    case Change::kDelete: return "delete " + change.name;
    default: return "";
  }
}

std::string Describe(const RecordedRun& run, const PowerCut& cut, CutModel model,
                     IgnoredFlush ignored) {
  std::string text = NameOf(model) + " power cut after " + std::to_string(cut.after) + " of " +
                     std::to_string(run.operations.size()) + " operations";
  if (cut.after > 0) text += " (the last: " + run.operations[cut.after - 1] + ")";
  if (model == CutModel::kInOrder) {
    Disk disk = DiskAfter(run, cut.after, ignored);
    text += ", " + std::to_string(cut.landed) + " of the " + std::to_string(disk.unflushed.size()) +
            " changes not flushed landing";
    if (cut.landed > 0)
      text += ", the last: " + Describe(run.changes[disk.unflushed[cut.landed - 1]]);
    if (cut.lastWriteBytes >= 0)
      text += ", its first " + std::to_string(cut.lastWriteBytes) + " bytes";
  }
  if (model == CutModel::kFileSystem) {
    Disk disk = DiskAfter(run, cut.after, ignored);
    int names =
        static_cast<int>(std::count_if(disk.unflushed.begin(), disk.unflushed.end(),
                                       [&](size_t j) { return IsNameChange(run.changes[j]); }));
    text += ", " + std::to_string(cut.landed) + " of the " + std::to_string(names) +
            " name changes not flushed landing";
  }
  return text;
}

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`.
void CopyBytes(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t length) {
  std::vector<char> chunk(1 << 20);
  while (length > 0) {
    ssize_t got = pread(from, chunk.data(), std::min<int64_t>(length, chunk.size()), fromOffset);
    ASSERT_GT(got, 0) << "reading the trace";
    ASSERT_EQ(pwrite(to, chunk.data(), got, toOffset), got) << "laying a crash state";
    fromOffset += got;
    toOffset += got;
    length -= got;
  }
}

// Writes file `file` as the state keeps it to `path`.
void LayFile(const RecordedRun& run, const CrashState& state, int file, const std::string& path) {
  std::string found = run.store.File("found-" + std::to_string(file));
  bool wasFound = file < static_cast<int>(run.found.size());
  int count = state.content.contains(file) ? state.content.at(file) : 0;
  // A file as found is copied, never linked: a master with a second name is
  // refused, and the recovery's merge writes into the old master.
  int to = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(to, 0) << path;
  if (wasFound) {
    int from = open(found.c_str(), O_RDONLY | O_CLOEXEC);
    CopyBytes(from, 0, to, 0, SizeOfFound(run, file));
    close(from);
  }
  int trace = open(run.store.File("trace").c_str(), O_RDONLY | O_CLOEXEC);
  for (int n = 0; n < count; ++n) {
    const Change& change = run.changes[run.contentOf.at(file)[n]];
    if (change.kind == Change::kResize)
      EXPECT_EQ(ftruncate(to, change.length), 0);
    else
      CopyBytes(trace, change.tracePosition, to, change.offset, KeptBytes(change, state, n, count));
  }
  // The blocks that landed of what was not flushed, then the length: what
  // lies under it and never landed reads as zeros.
  if (state.unflushed.contains(file)) {
    const auto& [later, fileCut] = state.unflushed.at(file);
    size_t block = 0;
    for (size_t j : later) {
      const Change& change = run.changes[j];
      for (const auto& [at, length] : PiecesOf(change))
        if (block < fileCut.blocks.size() && fileCut.blocks[block++])
          CopyBytes(trace, change.tracePosition + at, to, change.offset + at, length);
    }
    EXPECT_EQ(ftruncate(to, SizeIn(run, state, file)), 0);
  }
  close(trace);
  close(to);
}

PurgeCase LayState(const RecordedRun& run, const CrashState& state, const PurgeCase& purge,
                   const TempDir& dir) {
  WriteConfig(dir.path, "DATA\\");
  std::filesystem::create_directory(dir.File("DATA"));
  std::map<int, std::string> laid;
  for (const auto& [name, file] : state.names) {
    std::string path = dir.File("DATA/" + name);
    if (laid.contains(file))
      std::filesystem::create_hard_link(laid[file], path);
    else
      LayFile(run, state, file, path);
    laid[file] = path;
  }
  PurgeCase crashed = purge;
  crashed.dir = dir.path;
  return crashed;
}

// The sector boundaries inside a write, as bytes of it.
std::vector<int64_t> BoundariesIn(const Change& write) {
  std::vector<int64_t> cuts;
  for (int64_t at = (write.offset / kSector + 1) * kSector; at < write.offset + write.length;
       at += kSector)
    cuts.push_back(at - write.offset);
  return cuts;
}

}  // namespace

std::string NameOf(CutModel model) {
  switch (model) {
    case CutModel::kStrict: return "strict";
    case CutModel::kInOrder: return "in-order";
    case CutModel::kFileSystem: return "file-system";
  }
  return "?";
}

RecordedRun::RecordedRun(const std::string& dir, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::string& command) {
  std::map<uint64_t, int> inodes;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/DATA")) {
    EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
    int file = static_cast<int>(found.size());
    std::filesystem::copy_file(entry.path(), store.File("found-" + std::to_string(file)));
    found[entry.path().filename().string()] = file;
    struct stat info;
    EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
    inodes[info.st_ino] = file;
  }
  std::vector<std::string> prefix =
      WithFaultInterposer(dir, {"SWAPWELL_FAULT_LOG=" + store.File("operations"),
                                "SWAPWELL_FAULT_TRACE=" + store.File("trace")});
  prefix.insert(prefix.end(), environment.begin(), environment.end());
  if (command.empty()) {
    run = RunPurge(arguments, dir, prefix);
  } else {
    prefix.push_back(command);
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    run = RunCommand(prefix, dir);
  }

  std::istringstream log(ReadBytes(store.File("operations")));
  for (std::string line; std::getline(log, line);)
    operations.push_back(line.substr(line.find(' ') + 1));

  std::ifstream trace(store.File("trace"), std::ios::binary);
  int nextFile = static_cast<int>(found.size());
  auto fileOf = [&](const std::string& inode) {
    auto known = inodes.find(std::stoull(inode));
    if (known != inodes.end()) return known->second;
    ADD_FAILURE() << "the run changed file " << inode << ", not in DATA";
    return -1;
  };
  for (std::string line; std::getline(trace, line);) {
    std::vector<std::string> fields = FieldsOf(line);
    if (fields.size() < 3) {
      ADD_FAILURE() << "a line of the trace the harness cannot read: " << line;
      break;
    }
    Change change;
    change.operation = std::stoll(fields[0]);
    const std::string& kind = fields[1];
    if (kind == "create") {
      change.kind = Change::kCreate;
      change.file = inodes[std::stoull(fields[2])] = nextFile++;
      change.name = NameInData(fields[3]);
    } else if (kind == "tmpfile") {
      change.kind = Change::kNewFile;
      change.file = inodes[std::stoull(fields[2])] = nextFile++;
      if (fields[3] != "DATA" && fields[3] != "DATA/.")
        ADD_FAILURE() << "the run made a file outside DATA: " << line;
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
    } else if (kind == "fsync") {
      // A flush of a file outside DATA (the configuration) keeps nothing here.
      auto known = inodes.find(std::stoull(fields[2]));
      if (known == inodes.end()) continue;
      change.kind = Change::kFileFlush;
      change.file = known->second;
    } else if (kind == "dirsync") {
      if (fields[2] != "DATA") continue;
      change.kind = Change::kDirectoryFlush;
    } else {
      ADD_FAILURE() << "the harness cannot replay: " << line;
      continue;
    }
    if (IsContentChange(change)) contentOf[change.file].push_back(changes.size());
    changes.push_back(change);
  }
  EXPECT_TRUE(trace.eof()) << "the trace ends in the middle of a write";

  // The replay itself: every change landed, it lays what the run left.
  TempDir replayed;
  LayState(*this,
           StateOf(*this, {static_cast<int64_t>(operations.size()), INT_MAX}, IgnoredFlush::kNone,
                   CutModel::kInOrder),
           PurgeCase{}, replayed);
  EXPECT_EQ(DigestsIn(replayed.File("DATA")), DigestsIn(dir + "/DATA"))
      << "the replay of the trace is not what the run left";
}

void MoveStep(RecordedRun* run, MovedStep step) {
  std::vector<Change>& changes = run->changes;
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
      changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*removal) + 1, moved);
      changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(*flush));
      break;
    }
    case MovedStep::kDeleteBeforeDirectoryFlush:
      to = last(Change::kDirectoryFlush, *removal);
      break;
    case MovedStep::kCreateNamedLate: {
      std::optional<size_t> create = last(Change::kCreate, changes.size());
      ASSERT_TRUE(create) << "the run created nothing";
      Change name = changes[*create];
      name.kind = Change::kLinkFile;
      name.to = name.name;
      changes[*create].kind = Change::kNewFile;
      changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*removal) + 1, name);
      break;
    }
  }
  if (to) {
    Change moved = changes[*removal];
    changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(*removal));
    changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(*to), moved);
  }
  run->operations.clear();
  run->contentOf.clear();
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i].operation = static_cast<int64_t>(i + 1);
    run->operations.push_back(Describe(changes[i]) +
                              (changes[i].kind == Change::kFileFlush
                                   ? "flush of file " + std::to_string(changes[i].file)
                               : changes[i].kind == Change::kDirectoryFlush ? "flush of DATA"
                                                                            : ""));
    if (IsContentChange(changes[i])) run->contentOf[changes[i].file].push_back(i);
  }
}

std::vector<FileCut> FileSystemSample(const RecordedRun& run, const std::vector<size_t>& content) {
  int changes = static_cast<int>(content.size());
  std::vector<size_t> writes;  // their first block
  size_t blocks = 0;
  for (size_t j : content) {
    writes.push_back(blocks);
    blocks += PiecesOf(run.changes[j]).size();
  }
  auto ofWrites = [&](const std::vector<bool>& landed) {
    FileCut cut{std::vector<bool>(blocks, false), changes};
    for (size_t w = 0; w < content.size(); ++w) {
      size_t end = w + 1 < content.size() ? writes[w + 1] : blocks;
      for (size_t b = writes[w]; b < end; ++b) cut.blocks[b] = landed[w];
    }
    return cut;
  };
  std::vector<FileCut> sample = {{std::vector<bool>(blocks, false), 0},
                                 ofWrites(std::vector<bool>(content.size(), true))};
  if (content.size() <= 4) {
    for (size_t mask = 0; mask + 1 < (size_t{1} << content.size()); ++mask) {
      std::vector<bool> landed(content.size());
      for (size_t w = 0; w < content.size(); ++w) landed[w] = (mask >> w & 1) != 0;
      sample.push_back(ofWrites(landed));
    }
  } else {
    for (size_t w = 0; w < content.size(); ++w) {
      std::vector<bool> one(content.size(), false);
      one[w] = true;
      sample.push_back(ofWrites(one));
      one.flip();
      sample.push_back(ofWrites(one));
    }
  }
  for (size_t w = 0; w < content.size(); ++w) {
    size_t end = w + 1 < content.size() ? writes[w + 1] : blocks;
    if (end == writes[w]) continue;
    for (size_t lost : {writes[w], end - 1}) {
      FileCut cut = ofWrites(std::vector<bool>(content.size(), true));
      cut.blocks[lost] = false;
      sample.push_back(cut);
    }
  }
  uint64_t seed = 17;
  for (size_t j : content) seed = seed * 1000003 + j;
  std::mt19937_64 random(seed);
  for (int i = 0; i < 4 && blocks > 0; ++i) {
    FileCut cut{std::vector<bool>(blocks), std::uniform_int_distribution<int>(0, changes)(random)};
    for (size_t b = 0; b < blocks; ++b) cut.blocks[b] = (random() & 1) != 0;
    sample.push_back(cut);
  }
  return sample;
}

std::vector<PowerCut> EveryCut(const RecordedRun& run, CutModel model, IgnoredFlush ignored) {
  std::vector<PowerCut> cuts;
  for (int64_t after = 0; after <= static_cast<int64_t>(run.operations.size()); ++after) {
    if (model == CutModel::kFileSystem) {
      Disk disk = DiskAfter(run, after, ignored);
      int names =
          static_cast<int>(std::count_if(disk.unflushed.begin(), disk.unflushed.end(),
                                         [&](size_t j) { return IsNameChange(run.changes[j]); }));
      // Each file's sample, taken side by side: the k-th of each together.
      std::map<int, std::vector<FileCut>> samples;
      size_t most = 1;
      for (int file : FilesIn(run, disk.unflushed)) {
        samples[file] = FileSystemSample(run, ContentOf(run, disk.unflushed, file));
        most = std::max(most, samples[file].size());
      }
      for (int landed = 0; landed <= names; ++landed) {
        for (size_t k = 0; k < most; ++k) {
          PowerCut cut{after, landed};
          for (const auto& [file, sample] : samples)
            cut.files[file] = sample[std::min(k, sample.size() - 1)];
          cuts.push_back(cut);
        }
      }
      continue;
    }
    cuts.push_back({after});
    if (model == CutModel::kStrict) continue;
    Disk disk = DiskAfter(run, after, ignored);
    for (int landed = 1; landed <= static_cast<int>(disk.unflushed.size()); ++landed) {
      cuts.push_back({after, landed});
      const Change& last = run.changes[disk.unflushed[landed - 1]];
      if (last.kind != Change::kWrite) continue;
      std::vector<int64_t> boundaries = BoundariesIn(last);
      std::set<int64_t> chosen;
      if (!boundaries.empty())
        chosen = {boundaries.front(), boundaries[boundaries.size() / 2], boundaries.back()};
      for (int64_t bytes : chosen) cuts.push_back({after, landed, bytes});
    }
  }
  return cuts;
}

std::vector<PowerCut> RandomCuts(const RecordedRun& run, int count, uint64_t seed, CutModel model) {
  std::mt19937_64 random(seed);
  auto upTo = [&](int64_t most) { return std::uniform_int_distribution<int64_t>(0, most)(random); };
  std::vector<PowerCut> cuts;
  for (int i = 0; i < count; ++i) {
    PowerCut cut;
    cut.after = upTo(static_cast<int64_t>(run.operations.size()));
    Disk disk = DiskAfter(run, cut.after, IgnoredFlush::kNone);
    if (model == CutModel::kFileSystem) {
      cut.landed = static_cast<int>(
          upTo(std::count_if(disk.unflushed.begin(), disk.unflushed.end(),
                             [&](size_t j) { return IsNameChange(run.changes[j]); })));
      for (int file : FilesIn(run, disk.unflushed)) {
        std::vector<size_t> content = ContentOf(run, disk.unflushed, file);
        FileCut& fileCut = cut.files[file];
        fileCut.sizedBy = static_cast<int>(upTo(static_cast<int64_t>(content.size())));
        for (size_t j : content) {
          int64_t how = upTo(2);  // whole, lost, or blocks at random
          for (size_t b = 0; b < PiecesOf(run.changes[j]).size(); ++b)
            fileCut.blocks.push_back(how == 0 || (how == 2 && (random() & 1) != 0));
        }
      }
      cuts.push_back(cut);
      continue;
    }
    cut.landed = static_cast<int>(upTo(static_cast<int64_t>(disk.unflushed.size())));
    if (cut.landed > 0) {
      const Change& last = run.changes[disk.unflushed[cut.landed - 1]];
      std::vector<int64_t> boundaries =
          last.kind == Change::kWrite ? BoundariesIn(last) : std::vector<int64_t>{};
      // One chance in as many as there are boundaries, and one more, that it lands whole.
      int64_t pick = upTo(static_cast<int64_t>(boundaries.size()));
      if (pick < static_cast<int64_t>(boundaries.size())) cut.lastWriteBytes = boundaries[pick];
    }
    cuts.push_back(cut);
  }
  return cuts;
}

void LayCut(const RecordedRun& run, const PowerCut& cut, CutModel model, const TempDir& dir) {
  LayState(run, StateOf(run, cut, IgnoredFlush::kNone, model), PurgeCase{}, dir);
}

void CheckCuts(const RecordedRun& run, const std::vector<PowerCut>& cuts, CutModel model,
               IgnoredFlush ignored, const PurgeCase& purge, ProofTally* tally) {
  std::set<std::string> checked;
  for (const PowerCut& cut : cuts) {
    tally->Count("cuts");
    CrashState state = StateOf(run, cut, ignored, model);
    std::string left = Describe(run, state);
    if (!checked.insert(left).second) continue;
    tally->Count("states");
    SCOPED_TRACE(Describe(run, cut, model, ignored) + " leaves DATA holding " + left);
    TempDir dir;
    PurgeCase crashed = LayState(run, state, purge, dir);
    Lifecycle row = LifecycleOf(crashed);
    if (row == Lifecycle::kRecordsAtRisk) {  // LifecycleOf said what is lost
      ++tally->left[row];
      continue;
    }
    tally->NextRunsAfter(crashed, row, [&](const std::vector<std::string>& arguments) {
      return RunPurge(arguments, dir.path);
    });
  }
}

std::string CutsSummary(const ProofTally& tally) {
  return tally.Of("cuts") + " cuts, " + tally.Of("states") + " distinct crash states (" +
         tally.RowsLeft() + "; a recovery mended it in " + std::to_string(tally.restored) + ")";
}
