// A DCB checked once and reduced to what the far end of a line is told,
// whichever transport carries it: a local terminal and a network serial port
// refuse the same DCBs, with ERROR_INVALID_PARAMETER as Windows does.
#pragma once

#include "api/win32_base.h"
#include "api/win32_comm.h"

namespace varnel::posix {

// The steps in which Windows puts a DCB in force, in its order. Each is refused
// on its own values; those before a refused one still take effect.
enum class LineStep { kBaudRate, kLineControl, kFlowControl, kNone };

// What RTS does when the line is set: toggle rests low, the writer raises it
// around each transmission.
enum class RtsLine { kLow, kRaised, kFollowsFlow };

struct LineDescription {
  DWORD baudRate = 0;
  BYTE dataBits = 8;           // 5 to 8
  BYTE parity = NOPARITY;      // NOPARITY .. SPACEPARITY
  BYTE stopBits = ONESTOPBIT;  // 1.5 only with 5 data bits, 2 only with 6 to 8
  bool hardwareFlow = false;   // CTS gates output, RTS follows the input
  bool xonXoffOutput = false;
  bool xonXoffInput = false;
  char xonChar = 0;
  char xoffChar = 0;
  bool checkParity = false;
  bool dtrRaised = false;
  RtsLine rts = RtsLine::kLow;
  LineStep refusedAt = LineStep::kNone;

  // Whether `step` is put in force: it comes before the refused one, if any.
  bool Applies(LineStep step) const { return step < refusedAt; }
  DWORD Outcome() const { return refusedAt == LineStep::kNone ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER; }
};

// The DCB's line, with the first step whose values no line takes: a zero rate;
// data bits, parity or stop bits out of range or together impossible on a
// UART; DTR/DSR handshaking, DSR-gated flow, error-character replacement, NUL
// stripping or abort-on-error, which neither termios nor RFC 2217 can do.
LineDescription DescribeLine(const DCB& dcb);

}  // namespace varnel::posix
