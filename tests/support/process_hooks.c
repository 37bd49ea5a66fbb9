/* Preloaded into a driver by the tests (LD_PRELOAD) to stop it at a chosen point. Nothing happens
 * until the file named by MIROVAN_HOOK_ARM_FILE exists; from then on:
 *
 * - Every call that changes a file or the file tree (write, pwrite, writev, fsync, fdatasync,
 *   ftruncate, rename, link, unlink and their *at forms) is a step. The steps are counted, the
 *   count written after each to MIROVAN_HOOK_COUNT_FILE, and the step numbered
 *   MIROVAN_HOOK_KILL_AT is never made: the process is killed (SIGKILL) just before it.
 * - The first sleep (usleep or sleep: SQLite's wait for a lock another connection holds) waits,
 *   with MIROVAN_HOOK_PAUSE_DIR set, for the test: it writes one byte to the FIFO "paused" in that
 *   folder, then reads one from the FIFO "resume" before it sleeps.
 *
 * Its own writes are made as raw system calls, so they are never steps themselves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_int armed_state; /* 0: not yet seen, 1: armed */
static atomic_long steps;
static atomic_int paused_once;

static int armed(void) {
  if (atomic_load(&armed_state) == 1) return 1;
  const char* arm = getenv("MIROVAN_HOOK_ARM_FILE");
  if (arm == NULL || syscall(SYS_faccessat, AT_FDCWD, arm, F_OK, 0) != 0) return 0;
  atomic_store(&armed_state, 1);
  return 1;
}

static void raw_write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    const long n = syscall(SYS_write, fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= (size_t)n;
  }
}

static void step(void) {
  if (!armed()) return;
  const long n = atomic_fetch_add(&steps, 1) + 1;
  const char* kill_at = getenv("MIROVAN_HOOK_KILL_AT");
  if (kill_at != NULL && atol(kill_at) == n) syscall(SYS_kill, getpid(), SIGKILL);
  const char* count_file = getenv("MIROVAN_HOOK_COUNT_FILE");
  if (count_file == NULL) return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[32];
  const int size = snprintf(text, sizeof text, "%ld\n", n);
  raw_write_all(fd, text, (size_t)size);
  syscall(SYS_close, fd);
}

static void pause_for_the_test(void) {
  if (!armed() || atomic_exchange(&paused_once, 1) != 0) return;
  const char* dir = getenv("MIROVAN_HOOK_PAUSE_DIR");
  if (dir == NULL) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/paused", dir);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    raw_write_all(fd, "p", 1);
    syscall(SYS_close, fd);
  }
  snprintf(path, sizeof path, "%s/resume", dir);
  fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char byte;
    syscall(SYS_read, fd, &byte, 1);
    syscall(SYS_close, fd);
  }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t count) {
  step();
  return NEXT(write)(fd, buf, count);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  step();
  return NEXT(pwrite)(fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  step();
  return NEXT(pwrite64)(fd, buf, count, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  step();
  return NEXT(writev)(fd, iov, count);
}
int fsync(int fd) {
  step();
  return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
  step();
  return NEXT(fdatasync)(fd);
}
int ftruncate(int fd, off_t length) {
  step();
  return NEXT(ftruncate)(fd, length);
}
int ftruncate64(int fd, off64_t length) {
  step();
  return NEXT(ftruncate64)(fd, length);
}
int rename(const char* from, const char* to) {
  step();
  return NEXT(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  step();
  return NEXT(renameat)(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  step();
  return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) {
  step();
  return NEXT(link)(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  step();
  return NEXT(linkat)(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  step();
  return NEXT(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
  step();
  return NEXT(unlinkat)(dir, path, flags);
}
int usleep(useconds_t usec) {
  pause_for_the_test();
  return NEXT(usleep)(usec);
}
unsigned sleep(unsigned seconds) {
  pause_for_the_test();
  return NEXT(sleep)(seconds);
}
