// A test tool, never linked into the program: an application that appends
// records to the master beside a purge, for the power-cut harness to trace
// with the purge and replay (src/system_tests/power_cut_test.cc).
//
//   swapwell-appender RECORDS PAUSE
//
// In the current directory, once the fault interposer's trace
// (SWAPWELL_FAULT_TRACE, shared with the purge's) holds a line of a new
// file ("\ttmpfile\t" or "\tcreate\t": the purge has made its new master;
// after 10 s at the most; at once without a trace), it appends each 284-byte record of the file
// RECORDS to DATA/SWAPWELL.DAT as an application does: opened for
// appending, the record in one write, flushed, closed, then PAUSE
// microseconds' rest. An open that finds no master is tried again after the
// rest. Exits 0, or 1 having said which call failed.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecordLength = 284 };

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

// The whole of the file at `path`, its length in *length.
static char* Contents(const char* path, size_t* length) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path);
  struct stat info;
  if (fstat(fd, &info) != 0) Fail(path);
  char* bytes = malloc((size_t)info.st_size + 1);
  if (bytes == NULL) Fail("malloc");
  size_t got = 0;
  while (got < (size_t)info.st_size) {
    ssize_t read_now = read(fd, bytes + got, (size_t)info.st_size - got);
    if (read_now <= 0) Fail(path);
    got += (size_t)read_now;
  }
  close(fd);
  bytes[got] = '\0';
  *length = got;
  return bytes;
}

static int Started(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  size_t length;
  char* trace = Contents(path, &length);
  int started = memmem(trace, length, "\ttmpfile\t", 9) != NULL ||
                memmem(trace, length, "\tcreate\t", 8) != NULL;
  free(trace);
  return started;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: swapwell-appender RECORDS PAUSE\n");
    return 1;
  }
  size_t length;
  char* records = Contents(argv[1], &length);
  useconds_t pause = (useconds_t)strtoul(argv[2], NULL, 10);
  const char* trace = getenv("SWAPWELL_FAULT_TRACE");
  for (int waited = 0; trace != NULL && waited < 100000 && !Started(trace); ++waited) usleep(100);
  for (size_t at = 0; at + kRecordLength <= length;) {
    int fd = open("DATA/SWAPWELL.DAT", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      usleep(pause);
      continue;
    }
    if (fd < 0) Fail("open DATA/SWAPWELL.DAT");
    if (write(fd, records + at, kRecordLength) != kRecordLength) Fail("write");
    if (fsync(fd) != 0) Fail("fsync");
    if (close(fd) != 0) Fail("close");
    at += kRecordLength;
    usleep(pause);
  }
  free(records);
  return 0;
}
