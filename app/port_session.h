// One connection's port and its worker, as "Connetti" and "Cerca radio" both
// open and close it: the same platform calls on both paths.
#pragma once

#include <atomic>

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

// CSerialPort::Open on a thread of its own, so that the window thread keeps
// serving the window while a network port connects (seconds, with a server
// that does not answer). The last of the two threads to let go frees it,
// and the port too when its owner gave up before the open ended.
struct PortOpening {
  CSerialPort* port = nullptr;
  CWnd* notifyWnd = nullptr;
  LineChoice line{};
  // Posted `doneMessage` once the open has ended; none when the owner waits
  // for the thread instead.
  HWND doneWindow = nullptr;
  UINT doneMessage = 0;
  BOOL opened = FALSE;
  CString errorText{};  // made on the opening thread, whose last error says why
  bool abandoned = false;
  std::atomic<bool> done{false};
  std::atomic<int> holders{2};

  void LetGo();
};

// The opening thread's procedure; the parameter is the PortOpening.
DWORD WINAPI OpenPortThread(LPVOID parameter);

// Stops the worker, closes the device, and drops the frame notifications still
// queued for `notifyWindow`: they point into the ring just destroyed, and left
// there would clear bytes of the next port's ring.
void ClosePortAndWorker(CSerialPort*& port, HWND notifyWindow);

// The open-error text: which port, then the system's words for why, which
// name the device and what to do about it where the system knows.
CString OpenErrorText(int portNumber, DWORD error);
