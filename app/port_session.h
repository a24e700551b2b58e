// One connection's port and its worker, as "Connetti" and "Cerca radio" both
// open and close it: the same platform calls on both paths.
#pragma once

#include "framework/core/string.h"
#include "framework/core/wnd.h"
#include "platform/win32.h"

class CSerialPort;

// The line as the main window chose it; the scan tries its own speeds.
struct LineChoice {
  int portNumber = 0;
  int baudRate = 0;
  char parity = 'N';
  int dataBits = 8;
  int stopBits = 1;
  int rtsControl = 1;
  int dtrControl = 1;
};

// Opens the port and starts its worker, which notifies `notify`. Null when the
// port cannot be opened with these settings; the last error then says why.
CSerialPort* OpenPortWithWorker(CWnd* notify, const LineChoice& line);

// Stops the worker, closes the device, and drops the frame notifications still
// queued for `notifyWindow`: they point into the ring just destroyed, and left
// there would clear bytes of the next port's ring.
void ClosePortAndWorker(CSerialPort*& port, HWND notifyWindow);

// The open-error text: which port, then the system's words for why, which
// name the device and what to do about it where the system knows.
CString OpenErrorText(int portNumber, DWORD error);
