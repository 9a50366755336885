/*
 * Starts the program, or another command, as a child process and collects what it leaves. Start
 * does the fork for RunCommand, which reads the output and waits, and for StartPurge and
 * StartCommand, which return at once and leave the child to be reaped with WaitForPurge. The
 * remaining functions prepare the interposer and paths for such runs or look into a running one.
 */
#include "testing/purge_runs_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/test_files.h"

namespace {

// Starts `command` in `cwd` with standard output and error on `output` and
// `errors`, or, when `output` is -1, with descriptors 0 to 2 closed.
pid_t Start(std::vector<std::string> command, const std::string& cwd, int output, int errors) {
  // The pointers lead into `command`, taken by value because execvp wants writable strings. The
  // array is built before the fork so that the child need not allocate.
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // _exit ends the child without running the test process's exit handlers or flushing its copied
    // stdio buffers. Status 126 means the setup failed, 127 that the command could not be run.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (output < 0) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else if (dup2(output, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) {
      _exit(126);
    } else {
      // The copies made by dup2 stay open across the exec; the originals are no longer needed.
      // Where both are one descriptor, the second close merely fails.
      for (int fd : {output, errors})
        if (fd > STDERR_FILENO) close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

std::vector<std::string> Joined(const std::vector<std::string>& prefix,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> command = prefix;
  for (const std::string& word : PurgeCommand()) command.push_back(word);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace

ProgramRun RunCommand(const std::vector<std::string>& command, const std::string& cwd) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  // A file, not a second pipe: read once the program has ended, it cannot
  // fill up while standard output is being read.
  FILE* errors = std::tmpfile();
  if (errors == nullptr) std::abort();
  pid_t child = Start(command, cwd, out[1], fileno(errors));
  // While the parent held this write end open, the read below would never reach the end of the
  // output.
  close(out[1]);
  ProgramRun run;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, got);
  close(out[0]);
  // Waited for only after the pipe is drained: a child with more output than the pipe holds would
  // block, and never end.
  run.exitStatus = WaitForPurge(child);
  // The child shares this file's offset, which its writes have moved to the end, so pread reads
  // from explicit positions starting at 0.
  for (off_t at = 0; (got = pread(fileno(errors), chunk, sizeof chunk, at)) > 0; at += got)
    run.errorOutput.append(chunk, got);
  std::fclose(errors);
  TakeLastLine(&run);
  return run;
}

ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix) {
  return RunCommand(Joined(prefix, arguments), cwd);
}

pid_t StartPurge(const PurgeStart& start) {
  std::vector<std::string> command = Joined(start.prefix, start.arguments);
  if (start.closeStandardStreams) return Start(command, start.cwd, -1, -1);
  const char* output = start.output.empty() ? "/dev/null" : start.output.c_str();
  int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  // One descriptor serves both streams, so they share an offset and neither overwrites the other's
  // text.
  pid_t child = Start(command, start.cwd, fd, fd);
  close(fd);
  return child;
}

pid_t StartCommand(const std::vector<std::string>& command, const std::string& cwd,
                   const std::string& output) {
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  pid_t child = Start(command, cwd, fd, fd);
  close(fd);
  return child;
}

int WaitForPurge(pid_t child) {
  int status;
  waitpid(child, &status, 0);
  // A run killed by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> WithFaultInterposer(const std::string& dir,
                                             const std::vector<std::string>& settings) {
  // Going through env sets the preload for the command that follows and not for the test process.
  // The settings must be NAME=VALUE words, since env takes the first other word as the command.
  std::vector<std::string> prefix = {"env", "LD_PRELOAD=" SWAPWELL_FAULT_INJECTION,
                                     "SWAPWELL_FAULT_DIR=" + dir};
  prefix.insert(prefix.end(), settings.begin(), settings.end());
  return prefix;
}

std::string HostPathIn(const std::string& dir, const std::string& name) {
  // Only the directory is resolved and must exist; the name is appended as it stands, so the file
  // may be absent.
  return std::filesystem::canonical(dir).string() + "/" + name;
}

std::string AdvisedIn(const std::string& dir, const std::string& words) {
  return "cd " + std::filesystem::canonical(dir).string() + " && swapwell-purge " + words + " " +
         HostPathIn(dir, "SWAPWELL.CFG");
}

const ProgramCopy& CopyForAnyUser() {
  static const TempDir dir;
  // Made once per process, on the first call. The directory is declared first and so outlives the
  // copy's paths at exit.
  static const ProgramCopy copy = [] {
    std::filesystem::permissions(dir.path, std::filesystem::perms(0755));
    ProgramCopy made = {dir.File("swapwell-purge"), dir.File("fault-injection.so")};
    // The last word of the command is the program itself, so a launcher is not copied.
    std::filesystem::copy_file(PurgeCommand().back(), made.program);
    std::filesystem::copy_file(SWAPWELL_FAULT_INJECTION, made.interposer);
    return made;
  }();
  return copy;
}

int64_t NamelessNewMasterLength(pid_t run) {
  int64_t longest = -1;
  std::error_code error;
  std::string fds = "/proc/" + std::to_string(run) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    // Linux shows an open file that has no name as a link ending in " (deleted)". A descriptor
    // closed since the listing gives an error and is skipped.
    std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (error || !target.ends_with(" (deleted)")) continue;
    // Asked through the descriptor's own entry, which still reaches the file though no directory
    // names it. The longest such file wins, and -1 means none was found.
    auto length = std::filesystem::file_size(fd.path(), error);
    if (!error) longest = std::max(longest, static_cast<int64_t>(length));
  }
  return longest;
}
