// A test tool, never linked into the program: in DATA/ of the current
// directory, the operations a purge makes when it builds its new master
// without a name and swaps it in, for the power-cut harness to trace and
// replay (src/run/power_cut_test.cc). It makes a file with O_TMPFILE,
// writes and flushes it and names it SWAPWELL.NEW through its descriptor
// (AT_EMPTY_PATH; /proc/self/fd/N where the runner may not), swaps
// SWAPWELL.NEW and SWAPWELL.DAT (RENAME_EXCHANGE), names a second such file
// OTHER through /proc/self/fd/N and deletes SWAPWELL.NEW, flushing DATA
// after each step. Exits 0, or having said which call failed 2 when the
// file system does not offer it (EOPNOTSUPP, EINVAL), else 1.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int Check(int result, const char* what) {
  if (result < 0) {
    int refused = errno == EOPNOTSUPP || errno == EINVAL;
    perror(what);
    _exit(refused ? 2 : 1);
  }
  return result;
}

// A file without a name in `dir`, holding `text`, flushed.
static int MadeWithoutAName(int dir, const char* text) {
  int fd = Check(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644), "O_TMPFILE");
  Check((int)write(fd, text, strlen(text)), "write");
  Check(fsync(fd), "fsync");
  return fd;
}

static void LinkThroughProc(int fd, int dir, const char* name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  Check(linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW), "linkat /proc/self/fd");
}

int main(void) {
  int dir = Check(open("DATA", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open DATA");
  int made = MadeWithoutAName(dir, "the new master\n");
  if (linkat(made, "", dir, "SWAPWELL.NEW", AT_EMPTY_PATH) != 0)
    LinkThroughProc(made, dir, "SWAPWELL.NEW");
  Check(fsync(dir), "fsync DATA");
  Check(renameat2(dir, "SWAPWELL.NEW", dir, "SWAPWELL.DAT", RENAME_EXCHANGE), "RENAME_EXCHANGE");
  Check(fsync(dir), "fsync DATA");
  int other = MadeWithoutAName(dir, "another file\n");
  LinkThroughProc(other, dir, "OTHER");
  Check(unlinkat(dir, "SWAPWELL.NEW", 0), "unlinkat");
  Check(fsync(dir), "fsync DATA");
  close(made);
  close(other);
  close(dir);
  return 0;
}
