// CSerialPort: one open serial device for the length of one connection, and
// the worker thread that does all I/O on it.
//
// How the owner uses it, all on the window thread:
//   CSerialPort* port = new CSerialPort;
//   if (!port->Open(this, portNumber, baud, parity, dataBits, stopBits, rts, dtr)) {
//     delete port;                       // and tell the operator
//   } else {
//     port->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, port);
//   }
//   ...
//   port->RequestSend(frame, length);    // notifications arrive at the window
//   ...
//   if (port->m_pWorker) port->m_pWorker->SuspendThread();
//   delete port;                         // resumes and stops the worker first
//
// The window handles UM_PORT_FRAME by taking the frame out of port->m_frames
// (TakeFrame) while the port object still exists.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame_ring.h"
#include "framework/core/string.h"
#include "framework/core/win_thread.h"
#include "framework/core/wnd.h"
#include "platform/win32.h"
#include "serial/traffic_tap.h"

// Notifications posted to the notify window.
// Every wake of the worker by the device; wParam 0, lParam the port number.
constexpr UINT UM_PORT_CTS = WM_USER + 2;
// An I/O error; wParam the Win32 error code, lParam the port number.
constexpr UINT UM_PORT_ERROR = WM_USER + 4;
// A frame is complete; wParam its slot in m_frames, lParam its length.
constexpr UINT UM_PORT_FRAME = WM_USER + 10;

class CSerialPort {
 public:
  CSerialPort();
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens COM<portNumber> and applies the line settings. Returns 1 when the
  // device is open with all of them, 0 when it is not (a setting the line
  // refuses closes it again); the calling thread's last error then says why.
  // rtsControl and dtrControl give fRtsControl and fDtrControl by their low
  // two bits.
  BOOL Open(CWnd* pNotifyWnd, int portNumber, int baudRate, char parity, int dataBits, int stopBits,
            int rtsControl, int dtrControl);

  // Posts UM_PORT_ERROR with the calling thread's last error.
  void PostError();

  // Window thread: hands a frame of at most m_sendCapacity bytes to the worker
  // and returns once it has been written or after 200 ms. A longer frame is
  // not sent.
  void RequestSend(const BYTE* pBytes, int count);

  // The worker's thread procedure; the parameter is the CSerialPort. Ends the
  // thread with exit code 100 once the stop event is set.
  static UINT WorkerMain(LPVOID pParam);

  FrameRing m_frames;
  // What the worker writes and reads, into the owner's record when it gave one.
  CTrafficTap m_tap;
  CWinThread* m_pWorker;
  CRITICAL_SECTION m_lock;
  std::atomic<std::int32_t> m_workerRunning;
  HANDLE m_hStopEvent;
  HANDLE m_hPort;
  HANDLE m_hSendEvent;
  HANDLE m_hSentEvent;
  // Set by each take of a frame out of m_frames: the worker waits on it when
  // the window has not yet taken the frame that the next byte would overwrite.
  HANDLE m_hTakenEvent;
  HANDLE m_waitHandles[3];
  // One record per overlapped operation: a record may not be handed to a new
  // call while an earlier call on it is pending, and the comm-event wait is
  // pending nearly all the time. m_overlapped is the wait's, and its event is
  // the I/O event the worker waits on; reads and writes have their own.
  OVERLAPPED m_overlapped;
  OVERLAPPED m_readOverlapped;
  OVERLAPPED m_writeOverlapped;
  COMMTIMEOUTS m_timeouts;
  DCB m_lineState;
  CString m_lineSpec;
  CWnd* m_pNotifyWnd;
  std::int32_t m_portNumber;
  BYTE* m_pSendBuffer;
  DWORD m_eventMask;
  std::int32_t m_sendCapacity;
  std::int32_t m_sendLength;
  // Where the worker's comm-event wait reports the events that occurred. The
  // worker does not use them, but a wait can still be pending when the worker
  // stops, and it writes here when it completes, so the place must live as
  // long as the device is open.
  DWORD m_occurredEvents;
  // The notify window's handle, taken by Open. The worker posts to it rather
  // than through m_pNotifyWnd: when the window ends while the port is still
  // open (the program is closing), the window object is gone but the worker
  // may still post until the process ends; a post to a window that no longer
  // exists simply fails.
  HWND m_hNotifyWnd;

 private:
  void ServiceReceive();
  void ServiceSend();
  // Holds `byte` until the ring has room for it: the unread bytes wait in the
  // device's queue meanwhile, and a send request is served. False when the
  // byte is to be dropped: the worker is stopping, or a send purged the line.
  bool WaitForRoomInRing(BYTE byte);
  void PostFrame(const FrameNotification& frame);
};
