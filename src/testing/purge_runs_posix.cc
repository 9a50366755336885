#include "testing/purge_runs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix) {
  std::vector<std::string> command = prefix;
  for (const std::string& word : PurgeCommand()) command.push_back(word);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) std::abort();
  // A file, not a second pipe: read once the program has ended, it cannot
  // fill up while standard output is being read.
  FILE* errors = std::tmpfile();
  if (errors == nullptr) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(fileno(errors), STDERR_FILENO);
    close(fileno(errors));
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  ProgramRun run;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, got);
  close(out[0]);
  int status;
  waitpid(child, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (off_t at = 0; (got = pread(fileno(errors), chunk, sizeof chunk, at)) > 0; at += got)
    run.errorOutput.append(chunk, got);
  std::fclose(errors);
  TakeLastLine(&run);
  return run;
}

void AddToProofSummary(const std::string& line) {
  // One write to a file opened for appending: tests running side by side
  // cannot mix their lines.
  const char* summary = std::getenv("SWAPWELL_PROOF_SUMMARY");
  if (summary == nullptr || *summary == '\0') summary = SWAPWELL_PROOF_SUMMARY;
  int fd = open(summary, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}
