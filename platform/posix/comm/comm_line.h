// The line of a serial device: raw mode, and the DCB translated to termios and
// back. Every function returns ERROR_SUCCESS or the Win32 error of the failure.
#pragma once

#include <optional>

#include "api/win32_base.h"
#include "api/win32_comm.h"
#include "comm/line_description.h"

namespace varnel::posix {

// A terminal's settings as the port found them, put back when it is closed
// (as other serial programs do), so a console or getty on the line works on.
class SavedTerminalSettings {
 public:
  void Restore(int fd) const;

 private:
  friend DWORD MakeLineRaw(int fd, SavedTerminalSettings* found);
  alignas(4) unsigned char termios_[44] = {};  // a termios2, whose header cannot be mixed with <termios.h>
  bool saved_ = false;
};

// No canonical mode, echo, signal characters or output processing; reads never
// block (the device is served by poll). Data bits, parity and speed are kept.
// The settings found are kept in `found`.
DWORD MakeLineRaw(int fd, SavedTerminalSettings* found);

// A pseudo-terminal carries bytes, not bits: its driver forces 8 data bits and
// no parity whatever is asked. Like a virtual COM port on Windows, it accepts
// any line control, which is then remembered rather than read from termios.
bool IsPseudoTerminal(int fd);

// The DCB that `fd`'s termios describes. What termios cannot hold (DTR control,
// RTS enable/disable/toggle, the limits and special characters that Linux does
// not use, and a pseudo-terminal's line control) comes from `remembered`, the
// last state applied.
DWORD ReadLineState(int fd, bool pseudoTerminal, const DCB& remembered, DCB* out);

// Applies the baud rate, then the line control (data, parity, stop bits), then
// flow control and the DTR/RTS lines, stopping at the step `line` refuses or
// the first that the device fails, as Windows does, so earlier steps may
// already be in effect. A rate or line control the device does not take fails
// with ERROR_INVALID_PARAMETER. RTS toggle leaves RTS low; the writer raises it
// around each transmission (SetRtsLine).
DWORD ApplyLineState(int fd, bool pseudoTerminal, const LineDescription& line);

// Raises or lowers RTS; a device without modem lines (a pseudo-terminal) is
// left alone.
void SetRtsLine(int fd, bool raised);

// The counters that a UART's driver keeps of receive errors and of modem-line
// changes; a device without them (a pseudo-terminal) has none.
struct LineCounts {
  int frame = 0;
  int parity = 0;
  int overrun = 0;        // the UART's own FIFO
  int bufferOverrun = 0;  // the kernel's buffer: bytes the driver had to drop
  int breaks = 0;
  int cts = 0;  // changes of each modem line
  int dsr = 0;
  int carrier = 0;
  int ring = 0;  // rings (trailing edges of RI)
};
std::optional<LineCounts> ReadLineCounts(int fd);

// The CE_* flags for the errors counted between two readings.
DWORD CommErrorsBetween(const LineCounts& before, const LineCounts& after);
// The EV_* events for what was counted between two readings: the modem lines'
// changes and rings, breaks and line-status errors.
DWORD CommEventsBetween(const LineCounts& before, const LineCounts& after);

// The DCB a freshly opened device reports for what termios cannot hold.
DCB DefaultLineState();

}  // namespace varnel::posix
