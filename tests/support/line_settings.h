// A DCB with the line settings a test asks for, filled in as a program
// that builds one by hand does (binary mode, no flow control).
#pragma once

#include "platform/win32.h"

namespace varnel::test {

inline DCB LineSettings(DWORD baud, BYTE bits, BYTE parity, BYTE stop, DWORD dtr = DTR_CONTROL_ENABLE,
                        DWORD rts = RTS_CONTROL_ENABLE) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baud;
  dcb.fBinary = 1;
  dcb.ByteSize = bits;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  dcb.fDtrControl = dtr;
  dcb.fRtsControl = rts;
  return dcb;
}

}  // namespace varnel::test
