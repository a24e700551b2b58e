// termios2 rather than <termios.h>: it carries any baud rate (BOTHER) and is
// the one form in which the kernel reports the rate really in effect.
#include "comm/comm_line.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "comm/overlapped_status.h"
#include "kernel/errno_to_win32.h"

namespace varnel::posix {
namespace {

constexpr unsigned kUnix98PtySlaveMajor = 136;  // 136..143
constexpr unsigned kLegacyPtySlaveMajor = 3;

DWORD GetTermios(int fd, termios2* t) {
  // TCGETS2 also fills c_ispeed and c_ospeed, the rates actually in effect. Success maps to
  // ERROR_SUCCESS (zero), so callers can write `if (DWORD error = ...) return error;`.
  return ioctl(fd, TCGETS2, t) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

DWORD SetTermios(int fd, const termios2& t) {
  return ioctl(fd, TCSETS2, &t) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// A UART divides a clock, so the rate it reaches may differ a little from the
// one asked; beyond this a receiver would not keep in step, and Windows refuses.
bool RateIsClose(DWORD wanted, speed_t actual) {
  // The casts to long long keep the difference signed when actual is below wanted. For example,
  // wanted 115200 allows |diff| * 100 <= 345600, so an actual 115384 (diff 184) passes and 119000
  // (diff 3800) fails.
  return std::llabs(static_cast<long long>(actual) - static_cast<long long>(wanted)) * 100 <=
         static_cast<long long>(wanted) * 3;
}

DWORD ApplyBaudRate(int fd, DWORD baud) {
  termios2 before{};
  if (DWORD error = GetTermios(fd, &before)) return error;
  termios2 t = before;
  // Clears both the output speed field and the input one shifted by IBSHIFT, so no predefined Bnnn
  // code remains. BOTHER then makes the kernel take c_ospeed/c_ispeed as numbers.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  if (DWORD error = SetTermios(fd, t)) return error;
  termios2 now{};
  if (DWORD error = GetTermios(fd, &now)) return error;
  // The rate is read back because the driver may round it. If the result is too far off, the
  // earlier settings are put back; the restore's own failure is ignored and
  // ERROR_INVALID_PARAMETER is returned.
  if (!RateIsClose(baud, now.c_ospeed)) {
    SetTermios(fd, before);
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

DWORD ApplyLineControl(int fd, bool pseudoTerminal, const LineDescription& line) {
  termios2 t{};
  if (DWORD error = GetTermios(fd, &t)) return error;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Every framing bit is cleared first, so a parity mode left from before cannot combine with the
  // new one. NOPARITY and any unknown value fall to default and leave PARENB clear.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // dataBits must be 5 to 8 here; for example 7 gives index 2, CS7.
  t.c_cflag |= kSizes[line.dataBits - 5];
  switch (line.parity) {
    case ODDPARITY:
      t.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      t.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      // Stick parity: CMSPAR with PARODD is mark, CMSPAR alone is space; ParityOf reads the same
      // mapping back.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // Every stop-bit value but ONESTOPBIT sets CSTOPB, so 1.5 and 2 both become CSTOPB;
  // ReadLineState tells them apart by the byte size.
  if (line.stopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (DWORD error = SetTermios(fd, t)) return error;
  // A driver that cannot do a setting (stick parity, 5 data bits) keeps its
  // old value instead of failing.
  termios2 now{};
  if (DWORD error = GetTermios(fd, &now)) return error;
  // On a pseudo-terminal, CSIZE and PARENB are forced by its driver and would never match the
  // request, so only the bits it keeps are compared.
  const tcflag_t checked =
      pseudoTerminal ? (CMSPAR | PARODD | CSTOPB) : (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  if ((now.c_cflag & checked) != (t.c_cflag & checked)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

void ChangeModemLines(int fd, int lines, bool raised) {
  // A pseudo-terminal has no modem lines (ENOTTY/EINVAL): nothing to drive.
  ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

DWORD ApplyFlowControl(int fd, const LineDescription& line) {
  termios2 t{};
  if (DWORD error = GetTermios(fd, &t)) return error;
  // CRTSCTS lets the driver drive RTS and watch CTS itself. The XON/XOFF characters go into
  // VSTART/VSTOP whether or not software flow is on.
  t.c_cflag = line.hardwareFlow ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
  t.c_iflag &= ~(IXON | IXOFF | INPCK);
  if (line.xonXoffOutput) t.c_iflag |= IXON;
  if (line.xonXoffInput) t.c_iflag |= IXOFF;
  if (line.checkParity) t.c_iflag |= INPCK;
  t.c_cc[VSTART] = static_cast<cc_t>(line.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(line.xoffChar);
  if (DWORD error = SetTermios(fd, t)) return error;

  ChangeModemLines(fd, TIOCM_DTR, line.dtrRaised);
  // DTR is always set from dtrRaised. RTS is left alone when it follows flow, since CRTSCTS then
  // drives it.
  if (line.rts != RtsLine::kFollowsFlow) ChangeModemLines(fd, TIOCM_RTS, line.rts == RtsLine::kRaised);
  return ERROR_SUCCESS;
}

BYTE ByteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      // CS8, and any value not matched above, reads as 8.
      return 8;
  }
}

BYTE ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return NOPARITY;
  if (cflag & CMSPAR) return (cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

}  // namespace

void SavedTerminalSettings::Restore(int fd) const {
  // Without an earlier MakeLineRaw nothing was captured, and nothing is written.
  if (!saved_) return;
  termios2 t{};
  // termios_ is a plain byte buffer sized to a termios2 (MakeLineRaw's static_assert), so it is
  // copied back into a real struct before the ioctl.
  std::memcpy(&t, termios_, sizeof t);
  SetTermios(fd, t);  // at once: bytes still leaving are not waited for
}

DWORD MakeLineRaw(int fd, SavedTerminalSettings* found) {
  static_assert(sizeof(termios2) == sizeof found->termios_);
  termios2 t{};
  if (DWORD error = GetTermios(fd, &t)) return error;
  // The settings are captured before any change, so Restore returns to what was found even if the
  // SetTermios below fails.
  std::memcpy(found->termios_, &t, sizeof t);
  found->saved_ = true;
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL ignores the carrier line; CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME both 0, read returns at once with what is there, possibly 0 bytes.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return SetTermios(fd, t);
}

DCB DefaultLineState() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

bool IsPseudoTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const unsigned kind = major(info.st_rdev);
  // Accepts the eight Unix98 slave majors 136 to 143, or the legacy one; an fstat failure counts
  // as not a pseudo-terminal.
  return kind == kUnix98PtySlaveMajor || (kind > kUnix98PtySlaveMajor && kind < kUnix98PtySlaveMajor + 8) ||
         kind == kLegacyPtySlaveMajor;
}

DWORD ReadLineState(int fd, bool pseudoTerminal, const DCB& remembered, DCB* out) {
  termios2 t{};
  if (DWORD error = GetTermios(fd, &t)) return error;
  // Starting from `remembered` keeps the fields termios has no place for; every field set below
  // overrides it.
  DCB dcb = remembered;
  dcb.DCBlength = sizeof(DCB);
  // c_ospeed is the rate the driver really applied, which can differ a little from the one asked.
  dcb.BaudRate = t.c_ospeed;
  dcb.fBinary = 1;
  dcb.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  // A pseudo-terminal keeps the remembered byte size and parity, since its termios shows only the
  // forced values.
  if (!pseudoTerminal) {
    dcb.ByteSize = ByteSizeOf(t.c_cflag);
    dcb.Parity = ParityOf(t.c_cflag);
  }
  // CSTOPB reads as ONE5STOPBITS when ByteSize is 5 and as TWOSTOPBITS otherwise; for example 8
  // bits with CSTOPB gives TWOSTOPBITS.
  dcb.StopBits = !(t.c_cflag & CSTOPB) ? ONESTOPBIT : dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  const bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  dcb.fOutxCtsFlow = hardwareFlow ? 1 : 0;
  if (hardwareFlow) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  *out = dcb;
  return ERROR_SUCCESS;
}

DWORD ApplyLineState(int fd, bool pseudoTerminal, const LineDescription& line) {
  // Each step is gated by line.Applies. A refused step returns line.Outcome() with the earlier
  // steps already in force, and a failing step returns its own error.
  if (!line.Applies(LineStep::kBaudRate)) return line.Outcome();
  if (DWORD error = ApplyBaudRate(fd, line.baudRate)) return error;
  if (!line.Applies(LineStep::kLineControl)) return line.Outcome();
  if (DWORD error = ApplyLineControl(fd, pseudoTerminal, line)) return error;
  if (!line.Applies(LineStep::kFlowControl)) return line.Outcome();
  return ApplyFlowControl(fd, line);
}

void SetRtsLine(int fd, bool raised) { ChangeModemLines(fd, TIOCM_RTS, raised); }

std::optional<LineCounts> ReadLineCounts(int fd) {
  serial_icounter_struct counts{};
  // Devices without these counters (a pseudo-terminal) fail the ioctl, giving nullopt.
  if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  // The brace order must follow LineCounts' fields: buf_overrun fills bufferOverrun, brk fills
  // breaks, dcd fills carrier, rng fills ring.
  return LineCounts{counts.frame, counts.parity, counts.overrun, counts.buf_overrun, counts.brk,
                    counts.cts,   counts.dsr,    counts.dcd,     counts.rng};
}

DWORD CommErrorsBetween(const LineCounts& before, const LineCounts& after) {
  DWORD errors = 0;
  // Any difference counts, not only growth, so a counter that wrapped between readings still sets
  // its flag.
  if (after.frame != before.frame) errors |= CE_FRAME;
  if (after.parity != before.parity) errors |= CE_RXPARITY;
  if (after.overrun != before.overrun) errors |= CE_OVERRUN;
  if (after.bufferOverrun != before.bufferOverrun) errors |= CE_RXOVER;
  if (after.breaks != before.breaks) errors |= CE_BREAK;
  return errors;
}

DWORD CommEventsBetween(const LineCounts& before, const LineCounts& after) {
  DWORD events = 0;
  if (after.cts != before.cts) events |= EV_CTS;
  if (after.dsr != before.dsr) events |= EV_DSR;
  if (after.carrier != before.carrier) events |= EV_RLSD;
  if (after.ring != before.ring) events |= EV_RING;
  if (after.breaks != before.breaks) events |= EV_BREAK;
  // Frame, parity and overrun raise EV_ERR. A kernel buffer overrun gives only CE_RXOVER, and a
  // break gives EV_BREAK.
  if (after.frame != before.frame || after.parity != before.parity || after.overrun != before.overrun)
    events |= EV_ERR;
  return events;
}

}  // namespace varnel::posix
