/*
 * Copies a DCB's line settings into a LineDescription and records the first step Windows would
 * refuse. The checks run in order: rate, then line control, then flow control. Through Applies,
 * callers learn which earlier steps still take effect.
 */
#include "comm/line_description.h"

namespace varnel::posix {
namespace {

bool LineControlIsPossible(const DCB& dcb) {
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS)
    return false;
  // A UART has 1.5 stop bits only with 5 data bits, and 2 only with 6 to 8.
  const bool fiveBits = dcb.ByteSize == 5;
  return !(dcb.StopBits == ONE5STOPBITS && !fiveBits) && !(dcb.StopBits == TWOSTOPBITS && fiveBits);
}

bool FlowControlIsPossible(const DCB& dcb) {
  return dcb.fDtrControl < DTR_CONTROL_HANDSHAKE && !dcb.fOutxDsrFlow && !dcb.fDsrSensitivity &&
         !dcb.fErrorChar && !dcb.fNull && !dcb.fAbortOnError;
}

// Only the first failure counts: a zero rate with 9 data bits reports kBaudRate, so no step
// applies at all.
LineStep FirstRefusedStep(const DCB& dcb) {
  if (dcb.BaudRate == 0) return LineStep::kBaudRate;
  if (!LineControlIsPossible(dcb)) return LineStep::kLineControl;
  if (!FlowControlIsPossible(dcb)) return LineStep::kFlowControl;
  return LineStep::kNone;
}

}  // namespace

LineDescription DescribeLine(const DCB& dcb) {
  LineDescription line;
  line.baudRate = dcb.BaudRate;
  line.dataBits = dcb.ByteSize;
  line.parity = dcb.Parity;
  line.stopBits = dcb.StopBits;
  line.hardwareFlow = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  line.xonXoffOutput = dcb.fOutX;
  line.xonXoffInput = dcb.fInX;
  line.xonChar = dcb.XonChar;
  line.xoffChar = dcb.XoffChar;
  line.checkParity = dcb.fParity;
  line.dtrRaised = dcb.fDtrControl == DTR_CONTROL_ENABLE;
  // Hardware flow takes precedence: fOutxCtsFlow with RTS_CONTROL_ENABLE still gives kFollowsFlow,
  // since hardwareFlow is already true.
  line.rts = line.hardwareFlow                       ? RtsLine::kFollowsFlow
             : dcb.fRtsControl == RTS_CONTROL_ENABLE ? RtsLine::kRaised
                                                     : RtsLine::kLow;
  line.refusedAt = FirstRefusedStep(dcb);
  return line;
}

}  // namespace varnel::posix
