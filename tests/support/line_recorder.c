/*
 * An LD_PRELOAD stand-in for a serial port's modem-control lines, for Wine
 * on a pseudo-terminal: a pseudo-terminal has no RTS or DTR, so Wine's
 * EscapeCommFunction(SETRTS/CLRRTS/SETDTR/CLRDTR) fails on it. On the
 * terminal named by TIRVO_LINE_TTY this answers TIOCMGET, TIOCMSET,
 * TIOCMBIS and TIOCMBIC from lines it keeps, takes TIOCSBRK and TIOCCBRK,
 * and writes each request, in order, to the file TIRVO_LINE_LOG:
 *   mset BITS   the modem lines set (TIOCM_RTS 0x4, TIOCM_DTR 0x2), also
 *               for TIOCMBIS and TIOCMBIC, as the lines they leave
 *   sbrk, cbrk  break on, break off
 * It also writes every open of a terminal device (/dev/tty..., and the
 * terminal itself) as "open PATH", so that a test can check that nothing
 * else was opened. Every process of the run loads it; each appends.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int lines = TIOCM_RTS | TIOCM_DTR; /* as after an open */

static void record(const char *text) {
  const char *log = getenv("TIRVO_LINE_LOG");
  if (!log) return;
  /* The raw system call: the open() below is this library's own. */
  int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[512];
  int n = snprintf(line, sizeof line, "%d %s\n", (int)getpid(), text);
  if (n > 0) {
    ssize_t ignored = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)ignored;
  }
  close(fd);
}

/* An open: the device the descriptor reached (Wine opens a port through
 * its prefix's dosdevices link), or the path asked for when it failed. */
static int record_open(const char *path, int fd) {
  const int saved = errno; /* what the caller reads of a failed open */
  const char *tty = getenv("TIRVO_LINE_TTY");
  char target[256] = "";
  if (fd >= 0) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
  } else if (path) {
    snprintf(target, sizeof target, "%s", path);
  }
  if (strncmp(target, "/dev/tty", 8) == 0 || (tty && strcmp(target, tty) == 0)) {
    char text[400];
    snprintf(text, sizeof text, "open %s%s", target, fd < 0 ? " (failed)" : "");
    record(text);
  }
  errno = saved;
  return fd;
}

/* True when fd is the terminal TIRVO_LINE_TTY names. */
static int is_port(int fd) {
  const char *tty = getenv("TIRVO_LINE_TTY");
  if (!tty) return 0;
  char link[64], target[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strcmp(target, tty) == 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC ||
       request == TIOCSBRK || request == TIOCCBRK) &&
      is_port(fd)) {
    char text[64];
    switch (request) {
      case TIOCMGET: *(int *)arg = lines; return 0;
      case TIOCMSET: lines = *(const int *)arg; break;
      case TIOCMBIS: lines |= *(const int *)arg; break;
      case TIOCMBIC: lines &= ~*(const int *)arg; break;
      case TIOCSBRK: record("sbrk"); return 0;
      case TIOCCBRK: record("cbrk"); return 0;
    }
    snprintf(text, sizeof text, "mset %d", lines);
    record(text);
    return 0;
  }
  static int (*real)(int, unsigned long, ...);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "ioctl");
  return real(fd, request, arg);
}

#define FORWARD_OPEN(name, params, args, path)                        \
  int name params {                                                   \
    static int(*real) params;                                         \
    if (!real) *(void **)&real = dlsym(RTLD_NEXT, #name);         \
    return record_open(path, real args);                              \
  }

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static int (*real)(const char *, int, ...);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "open");
  return record_open(path, real(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static int (*real)(const char *, int, ...);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "open64");
  return record_open(path, real(path, flags, mode));
}

int openat(int dir, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static int (*real)(int, const char *, int, ...);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "openat");
  return record_open(path, real(dir, path, flags, mode));
}

int openat64(int dir, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static int (*real)(int, const char *, int, ...);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "openat64");
  return record_open(path, real(dir, path, flags, mode));
}

FORWARD_OPEN(__open_2, (const char *path, int flags), (path, flags), path)
FORWARD_OPEN(__open64_2, (const char *path, int flags), (path, flags), path)
FORWARD_OPEN(__openat_2, (int dir, const char *path, int flags), (dir, path, flags), path)
FORWARD_OPEN(__openat64_2, (int dir, const char *path, int flags), (dir, path, flags), path)
