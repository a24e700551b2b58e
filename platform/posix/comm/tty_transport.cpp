#include "comm/tty_transport.h"

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "comm/comm_device.h"
#include "kernel/last_failure.h"

namespace varnel::posix {

TtyTransport::TtyTransport(int fd, std::string path, const SavedTerminalSettings& previous,
                           std::function<void()> wakeIoThread)
    : fd_(fd),
      path_(std::move(path)),
      previous_(previous),
      pseudoTerminal_(IsPseudoTerminal(fd)),
      lineCounts_(ReadLineCounts(fd)) {
  if (lineCounts_) {
    modemLineWatcher_.emplace(fd, [this, wake = std::move(wakeIoThread)] {
      modemLinesChanged_ = true;
      wake();
    });
  }
}

DeviceTransport::Received TtyTransport::Receive(ByteRing& input, short pollEvents) {
  const long n = input.FillFrom(fd_);
  if (n > 0) {
    NoteLineChanges();
    return Received::kBytes;
  }
  // EIO, a hang-up: the far end hung up, the adapter was unplugged.
  if (n < 0 ? !(errno == EAGAIN || errno == EINTR) : (pollEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // A hang-up that reads nothing is what the driver says of a vanished device.
    TraceFailure("the serial port",
                 {ERROR_ACCESS_DENIED, FailureCause::kDeviceLost, n < 0 ? errno : EIO, path_, {}, {}});
    return Received::kGone;
  }
  // Otherwise the bytes that poll saw were taken before this read: a purge
  // (TCIFLUSH) in between, or another reader of the terminal. The line is raw
  // with nothing to wait for, so that reads 0 bytes; it is no loss of the device.
  return Received::kNothing;
}

long TtyTransport::Send(const BYTE* bytes, std::size_t size) { return ::write(fd_, bytes, size); }

// Bytes the driver dropped or received damaged since the last look (what
// ClearCommError reports), and the modem lines' changes. The input queue
// itself never drops: when it is full the I/O thread stops reading, and a
// pseudo-terminal then holds its writer.
void TtyTransport::NoteLineChanges() {
  if (!lineCounts_) return;
  const std::optional<LineCounts> now = ReadLineCounts(fd_);
  if (!now) return;
  errors_ |= CommErrorsBetween(*lineCounts_, *now);
  events_ |= CommEventsBetween(*lineCounts_, *now);
  lineCounts_ = now;
}

DWORD TtyTransport::TakeEvents() {
  if (modemLinesChanged_.exchange(false)) NoteLineChanges();
  const DWORD events = events_;
  events_ = 0;
  return events;
}

DWORD TtyTransport::TakeErrors() {
  const DWORD errors = errors_;
  errors_ = 0;
  return errors;
}

DWORD TtyTransport::ReadState(const DCB& remembered, DCB* out) {
  return ReadLineState(fd_, pseudoTerminal_, remembered, out);
}

DWORD TtyTransport::ApplyState(const DCB& dcb, KernelLock&) {
  return ApplyLineState(fd_, pseudoTerminal_, dcb);
}

void TtyTransport::SetRts(bool raised) { SetRtsLine(fd_, raised); }

void TtyTransport::Drain() { ::ioctl(fd_, TCSBRK, 1); }  // tcdrain

void TtyTransport::Purge(bool transmit, bool receive) {
  if (transmit) ::ioctl(fd_, TCFLSH, TCOFLUSH);
  if (receive) ::ioctl(fd_, TCFLSH, TCIFLUSH);
}

void TtyTransport::Release() {
  modemLineWatcher_.reset();  // its wait uses the descriptor
  ::ioctl(fd_, TIOCNXCL);     // the terminal outlives us (a pty's master is still open)
  previous_.Restore(fd_);
  ::close(fd_);
}

}  // namespace varnel::posix
