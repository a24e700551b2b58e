/* Test fixture for the Wine tests only; never part of Varnel.
 *
 * Preloaded into the Wine process (LD_PRELOAD), it answers TIOCMGET on the
 * device side of a pseudo-terminal as a UART with CTS and DSR up would, and
 * passes every other call through. Wine's serial wait reads the modem lines
 * with TIOCMGET, which a pseudo-terminal refuses; with EV_CTS in the mask the
 * wait then fails at once with error 50, and its polling ends the wait when
 * the call fails later. With this answer the real WaitCommEvent path runs
 * against the simulated transceiver on a pseudo-terminal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Unix98 pseudo-terminal device sides have majors 136 to 143. */
static int IsPseudoTerminalDevice(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return 0;
  const unsigned int deviceMajor = major(info.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real_ioctl)(int, unsigned long, ...);
  if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const int saved = errno;
  const int result = real_ioctl(fd, request, argument);
  if (result == 0 || request != TIOCMGET || argument == 0 || !IsPseudoTerminalDevice(fd)) return result;
  *(int*)argument = TIOCM_CTS | TIOCM_DSR;
  errno = saved;
  return 0;
}
