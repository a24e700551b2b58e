#include "app/port_session.h"

#include <algorithm>
#include <utility>

#include "app/radio_password.h"
#include "serial/serial_port.h"

// CSerialPort::Open on a thread of its own, so that the window thread keeps
// serving the windows while a network port connects. The last of the two
// threads to let go frees it, and the port too when the session gave up
// before the open ended.
struct PortOpening {
  CSerialPort* port = nullptr;
  CWnd* notifyWnd = nullptr;
  LineChoice line{};
  // Posted `doneMessage` once the open has ended; none when the session
  // serves the windows until the thread ends instead.
  HWND doneWindow = nullptr;
  UINT doneMessage = 0;
  BOOL opened = FALSE;
  DWORD error = ERROR_SUCCESS;  // the opening thread's last error, when it did not open
  CString errorText{};          // made there too, in the system's words
  bool abandoned = false;
  std::atomic<bool> done{false};
  std::atomic<int> holders{2};

  void LetGo() {
    if (holders.fetch_sub(1) != 1) return;
    if (abandoned) delete port;
    delete this;
  }
};

namespace {

// The open-error text: which port, then the system's words for why, which
// name the device and what to do about it where the system knows.
CString OpenErrorText(int portNumber, DWORD error) {
  CString message;
  message.Format("Errore nell'aprire la porta %d", portNumber);
  char reason[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, reason, sizeof reason, nullptr);
  while (length > 0 &&
         (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == ' ')) {
    --length;
  }
  if (length > 0) {
    message += '\n';
    message += CString(reason, static_cast<int>(length));
  }
  return message;
}

DWORD WINAPI OpenPortThread(LPVOID parameter) {
  auto* opening = static_cast<PortOpening*>(parameter);
  const LineChoice& line = opening->line;
  opening->opened = opening->port->Open(opening->notifyWnd, line.portNumber, line.baudRate, line.parity,
                                        line.dataBits, line.stopBits, line.rtsControl, line.dtrControl);
  if (!opening->opened) {
    opening->error = ::GetLastError();
    opening->errorText = OpenErrorText(line.portNumber, opening->error);
  }
  opening->done.store(true);
  if (opening->doneWindow != nullptr) ::PostMessageA(opening->doneWindow, opening->doneMessage, 0, 0);
  opening->LetGo();
  return 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPortSession, CMessageWnd)
ON_MESSAGE(UM_PORT_FRAME, &CPortSession::OnScanFrame)
END_MESSAGE_MAP()

CPortSession::CPortSession() { CreateMessageWindow(); }

CPortSession::~CPortSession() { Close(); }

std::optional<LineChoice> CPortSession::ChosenLine() const {
  if (!m_lineSource) return std::nullopt;
  return m_lineSource();
}

void CPortSession::SetState(PortState state) {
  if (state == m_state) return;
  m_state = state;
  m_listeners.Send(UM_SESSION_STATE, static_cast<WPARAM>(state), 0);
}

CPortSession::Opened CPortSession::Open(const LineChoice& line, CWnd* notifyWnd, CString& errorText) {
  if (m_state == PortState::kOpening || m_state == PortState::kScanning) return Opened::kBusy;
  ClosePort();
  m_endRequested = false;
  SetState(PortState::kOpening);
  // A radio on the network may first want its password: asked once, then
  // the port is opened again.
  bool asked = false;
  while (true) {
    StartOpening(line, notifyWnd, nullptr, 0);
    if (m_openingThread != nullptr && !ServeWindowsWhileOpening(notifyWnd->GetSafeHwnd())) {
      // The program is ending: the opening thread finishes alone, and closes
      // the port if it opened.
      AbandonOpening();
      SetState(PortState::kClosed);
      return Opened::kEnded;
    }
    DWORD error = ERROR_SUCCESS;
    const bool opened = FinishOpening(errorText, error);
    if (asked) SettleRadioPassword(line.portNumber, opened, error);
    if (!opened && !asked && NeedsRadioPassword(error)) {
      asked = true;
      if (AskForRadioPassword(line.portNumber, error, notifyWnd->GetSafeHwnd()) && !m_endRequested) continue;
      SetState(PortState::kClosed);
      return Opened::kEnded;
    }
    SetState(opened ? PortState::kOpen : PortState::kClosed);
    return opened ? Opened::kYes : Opened::kNo;
  }
}

void CPortSession::StartOpening(const LineChoice& line, CWnd* notifyWnd, HWND doneWindow, UINT doneMessage) {
  m_pPort = new CSerialPort;
  m_hPortWindow = notifyWnd->GetSafeHwnd();
  m_pOpening = new PortOpening{.port = m_pPort,
                               .notifyWnd = notifyWnd,
                               .line = line,
                               .doneWindow = doneWindow,
                               .doneMessage = doneMessage};
  m_openingThread = ::CreateThread(nullptr, 0, &OpenPortThread, m_pOpening, 0, nullptr);
  if (m_openingThread == nullptr)
    OpenPortThread(m_pOpening);  // no thread to spare: opened here, told all the same
}

bool CPortSession::FinishOpening(CString& errorText, DWORD& error) {
  if (m_openingThread != nullptr) {
    // At once: the thread has told its result and only lets go after.
    ::WaitForSingleObject(m_openingThread, INFINITE);
    ::CloseHandle(std::exchange(m_openingThread, nullptr));
  }
  PortOpening* const opening = std::exchange(m_pOpening, nullptr);
  const bool opened = opening->opened != FALSE;
  error = opening->error;
  errorText = opening->errorText;
  opening->LetGo();
  if (!opened) {
    delete std::exchange(m_pPort, nullptr);
    return false;
  }
  // From the first byte on, the traffic is kept for the monitor.
  m_pPort->m_tap.RecordInto(&m_traffic.Record());
  m_pPort->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, m_pPort);
  return true;
}

bool CPortSession::ServeWindowsWhileOpening(HWND dialog) {
  const HCURSOR previousCursor = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  while (!m_endRequested && ::MsgWaitForMultipleObjects(1, &m_openingThread, FALSE, INFINITE, QS_ALLINPUT) ==
                                WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (!m_endRequested && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that ends the program
        m_endRequested = true;
      } else if (!::IsDialogMessageA(dialog, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
  }
  ::SetCursor(previousCursor);
  return !m_endRequested;
}

void CPortSession::AbandonOpening() {
  if (m_pOpening == nullptr) return;
  if (m_openingThread != nullptr) ::CloseHandle(std::exchange(m_openingThread, nullptr));
  PortOpening* const opening = std::exchange(m_pOpening, nullptr);
  opening->abandoned = true;
  opening->LetGo();
  m_pPort = nullptr;
  m_hPortWindow = nullptr;
}

void CPortSession::ClosePort() {
  AbandonOpening();
  if (m_pPort == nullptr) return;
  // The teardown resumes the worker, stops it and waits for its end; closing
  // the device restores the line's settings.
  if (m_pPort->m_pWorker != nullptr) m_pPort->m_pWorker->SuspendThread();
  delete std::exchange(m_pPort, nullptr);
  // Frame notifications still queued point into the ring just destroyed:
  // left there, they would clear bytes of the next port's ring.
  MSG stale;
  while (m_hPortWindow != nullptr &&
         ::PeekMessageA(&stale, m_hPortWindow, UM_PORT_FRAME, UM_PORT_FRAME, PM_REMOVE)) {
  }
  m_hPortWindow = nullptr;
  // Bytes still waiting to complete a frame never will: the history hands
  // them out as they are when it next reads the record.
  m_traffic.Record().Add(TappedRun{TappedRun::Kind::kLineClosed, TapTime::Now(), {}});
}

void CPortSession::Close() {
  if (m_state == PortState::kOpening) m_endRequested = true;
  ClosePort();
  SetState(PortState::kClosed);
}

void CPortSession::Send(const BYTE* bytes, int count) {
  if (m_pPort != nullptr && m_pPort->m_pWorker != nullptr) m_pPort->RequestSend(bytes, count);
}

std::optional<ReplyText> CPortSession::TakeReply(int slot, int length) {
  // A notification still queued when its port was closed has no ring to read.
  if (m_pPort == nullptr || m_state != PortState::kOpen) return std::nullopt;
  return TakeReplyFrame(m_pPort->m_frames, slot, length);
}

bool CPortSession::BeginScan() {
  if (m_state != PortState::kClosed) return false;
  m_scanAskedPassword = false;
  SetState(PortState::kScanning);
  return true;
}

void CPortSession::OpenForScan(const LineChoice& line, HWND doneWindow, UINT doneMessage) {
  if (m_state != PortState::kScanning) return;
  ClosePort();
  StartOpening(line, this, doneWindow, doneMessage);
}

CPortSession::ScanOpening CPortSession::ScanOpened(std::string& errorText) {
  // The message may come from an opening given up on since.
  if (m_state != PortState::kScanning || m_pOpening == nullptr || !m_pOpening->done.load())
    return ScanOpening::kPending;
  const PortOpening& opening = *m_pOpening;
  const LineChoice line = opening.line;
  const HWND doneWindow = opening.doneWindow;
  const UINT doneMessage = opening.doneMessage;
  CString error;
  DWORD code = ERROR_SUCCESS;
  const bool opened = FinishOpening(error, code);
  if (m_scanAskedPassword) SettleRadioPassword(line.portNumber, opened, code);
  if (opened) return ScanOpening::kOpened;
  // A radio on the network that wants its password: asked once a scan.
  if (!m_scanAskedPassword && NeedsRadioPassword(code)) {
    m_scanAskedPassword = true;
    if (AskForRadioPassword(line.portNumber, code, nullptr) && m_state == PortState::kScanning) {
      StartOpening(line, this, doneWindow, doneMessage);
      return ScanOpening::kPending;
    }
  }
  errorText = Utf8Text(error);
  return ScanOpening::kFailed;
}

bool CPortSession::ScanLineHasSpeeds() const {
  COMMPROP properties{};
  if (m_pPort == nullptr || !::GetCommProperties(m_pPort->m_hPort, &properties)) return true;
  return properties.dwSettableBaud != 0;
}

void CPortSession::CloseScanPort() {
  if (m_state != PortState::kScanning) return;
  // The device is free only once the opening has ended: waiting for it (at
  // once for a local line, bounded for a network port) keeps the next open,
  // the scan's or "Connetti"'s, from finding it still held.
  if (m_openingThread != nullptr) ::WaitForSingleObject(m_openingThread, INFINITE);
  ClosePort();
}

void CPortSession::EndScan() {
  if (m_state != PortState::kScanning) return;
  CloseScanPort();
  SetState(PortState::kClosed);
}

// The scan reads the line through the traffic record; a frame the port's ring
// announced is taken only to free its slot.
LRESULT CPortSession::OnScanFrame(WPARAM slot, LPARAM length) {
  if (m_pPort != nullptr && m_state == PortState::kScanning) {
    BYTE frame[FRAME_SLOT_SIZE];
    TakeFrame(m_pPort->m_frames, static_cast<int>(slot), static_cast<int>(length), frame);
  }
  return 0;
}

void CPortSession::SuggestCommand(const std::string& command) {
  m_listeners.Send(UM_SESSION_COMMAND, 0, reinterpret_cast<LPARAM>(command.c_str()));
}
