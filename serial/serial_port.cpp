#include "serial/serial_port.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr DWORD PURGE_EVERYTHING = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr std::int32_t SEND_CAPACITY = 512;
// The receive queue holds the bytes that wait while the window lags behind
// the line (over 5 s of a 115200-baud line); the driver takes it as advice.
constexpr DWORD RECEIVE_QUEUE_SIZE = 64 * 1024;
constexpr DWORD TRANSMIT_QUEUE_SIZE = 256;
constexpr DWORD SEND_WAIT_MS = 200;
constexpr UINT WORKER_EXIT_CODE = 100;
constexpr DWORD RESUME_FAILED = 0xFFFFFFFF;

// Hands the processor back while the destructor waits for the worker. The
// worker normally answers within microseconds, so the first rounds only yield;
// one held up by a slow write then costs a sleeping thread, not a whole core.
class Backoff {
 public:
  void Pause() {
    if (m_rounds < 100) {
      ++m_rounds;
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  int m_rounds = 0;
};

// Received bytes waiting in the device, or 0 when the device cannot say (it
// has gone away): a read is only ever issued on a count the device reported.
DWORD QueuedBytes(HANDLE hPort, CRITICAL_SECTION& lock) {
  DWORD errors = 0;
  COMSTAT status{};
  EnterCriticalSection(&lock);
  const BOOL known = ClearCommError(hPort, &errors, &status);
  LeaveCriticalSection(&lock);
  return known ? status.cbInQue : 0;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

}  // namespace

CSerialPort::CSerialPort()
    : m_pWorker(nullptr),
      m_lock{},
      m_workerRunning(0),
      m_hStopEvent(nullptr),
      m_hPort(nullptr),
      m_hSendEvent(nullptr),
      m_hSentEvent(nullptr),
      m_hTakenEvent(nullptr),
      m_waitHandles{},
      m_overlapped{},
      m_readOverlapped{},
      m_writeOverlapped{},
      m_timeouts{},
      m_lineState{},
      m_pNotifyWnd(nullptr),
      m_portNumber(0),
      m_pSendBuffer(nullptr),
      m_eventMask(0),
      m_sendCapacity(0),
      m_sendLength(0),
      m_occurredEvents(0),
      m_hNotifyWnd(nullptr) {}

CSerialPort::~CSerialPort() {
  if (m_pWorker != nullptr) {
    // The worker raises its flag as its first act, and it can only lower it
    // after the stop is set. A worker that has not raised it yet may still be
    // starting and must not outlive the object, so its rise is waited for
    // before its fall. The flag is read while the owner holds the worker
    // suspended, where it cannot change under the reading.
    const bool workerStarted = m_workerRunning.load() != 0;
    const HANDLE hThread = m_pWorker->m_hThread;
    DWORD previousCount;
    do {
      previousCount = ResumeThread(hThread);
    } while (previousCount != 0 && previousCount != RESUME_FAILED);

    Backoff backoff;
    if (!workerStarted) {
      while (m_workerRunning.load() == 0) backoff.Pause();
    }
    do {
      SetEvent(m_hStopEvent);
      backoff.Pause();
    } while (m_workerRunning.load() != 0);
  }

  CloseIfOpen(m_overlapped.hEvent);
  CloseIfOpen(m_readOverlapped.hEvent);
  CloseIfOpen(m_writeOverlapped.hEvent);
  CloseIfOpen(m_hSendEvent);
  CloseIfOpen(m_hPort);
  CloseIfOpen(m_hStopEvent);
  CloseIfOpen(m_hSentEvent);
  CloseIfOpen(m_hTakenEvent);
  // The send buffer is allocated right after the lock is initialised, so it
  // tells whether Open got that far.
  if (m_pSendBuffer != nullptr) {
    delete[] m_pSendBuffer;
    m_pSendBuffer = nullptr;
    DeleteCriticalSection(&m_lock);
  }
  m_lineSpec.Empty();
}

BOOL CSerialPort::Open(CWnd* pNotifyWnd, int portNumber, int baudRate, char parity, int dataBits,
                       int stopBits, int rtsControl, int dtrControl) {
  m_overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hSendEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hSentEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hTakenEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_frames.SetTakeListener([hTaken = m_hTakenEvent] { SetEvent(hTaken); });
  m_waitHandles[0] = m_hStopEvent;
  m_waitHandles[1] = m_overlapped.hEvent;
  m_waitHandles[2] = m_hSendEvent;
  InitializeCriticalSection(&m_lock);
  m_pNotifyWnd = pNotifyWnd;
  m_hNotifyWnd = pNotifyWnd != nullptr ? pNotifyWnd->GetSafeHwnd() : nullptr;
  m_pSendBuffer = new BYTE[SEND_CAPACITY]();
  m_sendLength = 0;
  m_portNumber = portNumber;
  m_sendCapacity = SEND_CAPACITY;
  m_eventMask = EV_RXCHAR | EV_CTS;

  // A worker without all its events would find every wait failing at once and
  // spin; such a port is not opened at all.
  if (m_overlapped.hEvent == nullptr || m_readOverlapped.hEvent == nullptr ||
      m_writeOverlapped.hEvent == nullptr || m_hSendEvent == nullptr || m_hStopEvent == nullptr ||
      m_hSentEvent == nullptr || m_hTakenEvent == nullptr) {
    return 0;
  }

  EnterCriticalSection(&m_lock);
  CString deviceName;
  deviceName.Format("\\\\.\\COM%d", portNumber);
  m_lineSpec.Format("baud=%d parity=%c data=%d stop=%d", baudRate, parity, dataBits, stopBits);

  m_hPort = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
  if (m_hPort == INVALID_HANDLE_VALUE) {
    m_hPort = nullptr;
    LeaveCriticalSection(&m_lock);
    return 0;
  }
  if (!SetupComm(m_hPort, RECEIVE_QUEUE_SIZE, TRANSMIT_QUEUE_SIZE)) {
    CloseIfOpen(m_hPort);
    LeaveCriticalSection(&m_lock);
    return 0;
  }

  // Reads return at once with what is queued; a write may take 1 s plus 1 s per byte.
  m_timeouts.ReadIntervalTimeout = MAXDWORD;
  m_timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  m_timeouts.ReadTotalTimeoutConstant = 0;
  m_timeouts.WriteTotalTimeoutMultiplier = 1000;
  m_timeouts.WriteTotalTimeoutConstant = 1000;
  // The first setting that fails ends the open: a port left open at settings
  // the user never chose would look connected and receive nothing usable.
  bool configured = SetCommTimeouts(m_hPort, &m_timeouts) && SetCommMask(m_hPort, m_eventMask) &&
                    GetCommState(m_hPort, &m_lineState);
  if (configured) {
    m_lineState.fOutxCtsFlow = FALSE;
    m_lineState.fOutxDsrFlow = FALSE;
    m_lineState.fOutX = FALSE;
    m_lineState.fInX = FALSE;
    m_lineState.fDtrControl = static_cast<DWORD>(dtrControl) & 3;
    m_lineState.fRtsControl = static_cast<DWORD>(rtsControl) & 3;
    configured = BuildCommDCBA(m_lineSpec, &m_lineState) && SetCommState(m_hPort, &m_lineState);
  }
  if (!configured) {
    const DWORD error = GetLastError();  // what the open-error box explains
    CloseIfOpen(m_hPort);
    SetLastError(error);
    LeaveCriticalSection(&m_lock);
    return 0;
  }

  PurgeComm(m_hPort, PURGE_EVERYTHING);
  LeaveCriticalSection(&m_lock);
  return 1;
}

void CSerialPort::PostError() { PostMessageA(m_hNotifyWnd, UM_PORT_ERROR, GetLastError(), m_portNumber); }

UINT CSerialPort::WorkerMain(LPVOID pParam) {
  CSerialPort& port = *static_cast<CSerialPort*>(pParam);
  port.m_workerRunning.store(1);
  // Bytes that arrived between Open and now belong to nobody's request.
  PurgeComm(port.m_hPort, PURGE_EVERYTHING);

  // Whether the comm-event wait started last is still pending. A second one is
  // never started meanwhile: it would fail (one wait per handle), and under
  // Wine that failure sets the wait's event and writes into its record, so
  // the worker would wake on it again and again and never see a send request.
  bool waitPending = false;
  for (;;) {
    if (!waitPending) {
      if (WaitCommEvent(port.m_hPort, &port.m_occurredEvents, &port.m_overlapped)) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port.m_hPort, &errors, &status)) {
          // The device has gone: nothing will ever be queued, so sleep until a
          // send request or the stop instead of waking again at once.
          ResetEvent(port.m_overlapped.hEvent);
        } else if (status.cbInQue == 0) {
          continue;
        }
      } else if (GetLastError() == ERROR_IO_PENDING) {
        waitPending = true;
      } else {
        port.PostError();
      }
    }

    switch (WaitForMultipleObjects(3, port.m_waitHandles, FALSE, INFINITE)) {
      case WAIT_OBJECT_0:
        // After this store the destructor may free the object at any moment.
        port.m_workerRunning.store(0);
        AfxEndThread(WORKER_EXIT_CODE);
      case WAIT_OBJECT_0 + 1: {
        waitPending = false;
        DWORD mask = 0;
        GetCommMask(port.m_hPort, &mask);
        // Posted on every wake, CTS changed or not. UM_PORT_CTS has the number of
        // the dialog manager's DM_REPOSITION, so each one brings a window that
        // lies partly off the screen back: intended, keep it.
        if (mask & EV_CTS) PostMessageA(port.m_hNotifyWnd, UM_PORT_CTS, 0, port.m_portNumber);
        if (mask & EV_RXCHAR) port.ServiceReceive();
        break;
      }
      case WAIT_OBJECT_0 + 2:
        port.ServiceSend();
        break;
      default:
        break;
    }
  }
}

void CSerialPort::ServiceReceive() {
  for (DWORD queued = QueuedBytes(m_hPort, m_lock); queued != 0; queued = QueuedBytes(m_hPort, m_lock)) {
    BYTE received = 0;
    DWORD count = 0;
    bool haveByte = false;
    EnterCriticalSection(&m_lock);
    if (ReadFile(m_hPort, &received, 1, &count, &m_readOverlapped)) {
      haveByte = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      haveByte = GetOverlappedResult(m_hPort, &m_readOverlapped, &count, TRUE);
      if (!haveByte) PostError();
    } else {
      PostError();
    }
    LeaveCriticalSection(&m_lock);

    // Each frame is announced before the next byte is read.
    if (haveByte) {
      m_tap.Received(received);
      if (!WaitForRoomInRing(received)) break;
      if (const auto frame = AssembleByte(m_frames, received)) PostFrame(*frame);
    }
  }
  m_tap.EndRun();
}

bool CSerialPort::WaitForRoomInRing(BYTE byte) {
  while (AssemblyMustWaitForTake(m_frames, byte)) {
    ResetEvent(m_hTakenEvent);
    if (!AssemblyMustWaitForTake(m_frames, byte)) break;  // a take came before the reset
    m_tap.EndRun();  // what was read before the wait is shown now, not after it
    const HANDLE handles[] = {m_hStopEvent, m_hTakenEvent, m_hSendEvent};
    switch (WaitForMultipleObjects(3, handles, FALSE, INFINITE)) {
      case WAIT_OBJECT_0 + 1:
        break;
      case WAIT_OBJECT_0 + 2:
        // The operator's command goes out now; its purge makes the held byte
        // and everything queued behind it stale.
        ServiceSend();
        return false;
      default:
        return false;  // stopping; the worker's own wait sees the stop next
    }
  }
  return true;
}

void CSerialPort::PostFrame(const FrameNotification& frame) {
  if (PostMessageA(m_hNotifyWnd, UM_PORT_FRAME, static_cast<WPARAM>(frame.slot), frame.length)) return;
  // Nobody will take this frame (the window is gone, or its queue is full):
  // free its slot rather than wait for a take that never comes.
  BYTE discarded[FRAME_SLOT_SIZE];
  TakeFrame(m_frames, frame.slot, frame.length, discarded);
}

void CSerialPort::ServiceSend() {
  ResetEvent(m_hSendEvent);
  EnterCriticalSection(&m_lock);
  m_writeOverlapped.Offset = 0;
  m_writeOverlapped.OffsetHigh = 0;
  // Replies still queued from before belong to an earlier request; dropping
  // them keeps them from being taken for the answer to this one.
  PurgeComm(m_hPort, PURGE_EVERYTHING);
  DWORD written = 0;
  const TapTime writtenAt = TapTime::Now();
  BOOL completed =
      WriteFile(m_hPort, m_pSendBuffer, static_cast<DWORD>(m_sendLength), &written, &m_writeOverlapped);
  if (!completed && GetLastError() == ERROR_IO_PENDING)
    completed = GetOverlappedResult(m_hPort, &m_writeOverlapped, &written, TRUE);
  if (completed) m_tap.Written(m_pSendBuffer, static_cast<int>(written), writtenAt);
  LeaveCriticalSection(&m_lock);
  if (!completed) PostError();
  SetEvent(m_hSentEvent);
}

void CSerialPort::RequestSend(const BYTE* pBytes, int count) {
  if (count < 0 || count > m_sendCapacity) return;
  ResetEvent(m_hSentEvent);
  EnterCriticalSection(&m_lock);
  std::memcpy(m_pSendBuffer, pBytes, static_cast<std::size_t>(count));
  m_sendLength = count;
  LeaveCriticalSection(&m_lock);
  SetEvent(m_hSendEvent);
  WaitForSingleObject(m_hSentEvent, SEND_WAIT_MS);
}
