/*
 * Runs the purge as a child process: StartPurge returns its pid without waiting, and WaitForPurge
 * blocks until it ends and gives its outcome as one number.
 */
#include "testing/purge_processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/purge_runs.h"

pid_t StartPurge(const PurgeStart& start) {
  std::vector<std::string> command = start.prefix;
  for (const std::string& word : PurgeCommand()) command.push_back(word);
  command.push_back("SWAPWELL.CFG");
  // These pointers reach into the strings of `command`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    if (chdir(start.cwd.c_str()) != 0) _exit(126);
    if (start.closeStandardStreams) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else {
      const char* output = start.output.empty() ? "/dev/null" : start.output.c_str();
      int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      close(fd);
    }
    execvp(argv[0], argv.data());
    // _exit leaves stdio buffers copied from the parent unflushed; 127 marks a failed exec, 126 a
    // failed setup.
    _exit(127);
  }
  return child;
}

int WaitForPurge(pid_t child) {
  int status;
  waitpid(child, &status, 0);
  // A child killed by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
