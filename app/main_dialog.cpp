#include "app/main_dialog.h"

#include "app/port_lists.h"
#include "app/port_session.h"
#include "frame/command_frame.h"
#include "frame/reply_display.h"
#include "framework/ui/message_box.h"
#include "framework/ui/win_app.h"
#include "serial/serial_port.h"

BEGIN_MESSAGE_MAP(CVarnelDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_CBN_SELCHANGE(IDC_PORT_LIST, &CVarnelDlg::OnPortSelChange)
ON_BN_CLICKED(IDC_CONNECT, &CVarnelDlg::OnConnect)
ON_MESSAGE(UM_PORT_FRAME, &CVarnelDlg::OnFrameReceived)
ON_MESSAGE_VOID(WM_CLOSE, &CVarnelDlg::OnCloseRequest)
ON_BN_CLICKED(IDC_DISCONNECT, &CVarnelDlg::OnDisconnect)
ON_BN_CLICKED(IDC_SEND, &CVarnelDlg::OnSend)
ON_BN_CLICKED(IDC_MONITOR, &CVarnelDlg::OnMonitor)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CVarnelDlg::CVarnelDlg() : CDialogEx(IDD_VARNEL_DIALOG, nullptr), m_monitor(this) {
  m_hIcon = ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

// A port still open here belongs to a dialog ended by "Chiudi", Esc or Enter:
// the process ends right after and the system releases the device.
CVarnelDlg::~CVarnelDlg() = default;

void CVarnelDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PORT_LIST, m_portList);
  DDX_Control(pDX, IDC_BAUD, m_baudList);
  DDX_Control(pDX, IDC_PARITY, m_parityList);
  DDX_Control(pDX, IDC_PORT_NAMES, m_portNameList);
  DDX_Control(pDX, IDC_RTS, m_rtsList);
  DDX_Control(pDX, IDC_DTR, m_dtrList);
  DDX_Control(pDX, IDC_COMMAND, m_commandEdit);
  DDX_Control(pDX, IDC_OUTPUT, m_outputEdit);

  DDX_CBString(pDX, IDC_BAUD, m_baudText);
  DDX_Text(pDX, IDC_DATA_BITS, m_dataBits);
  DDX_CBString(pDX, IDC_PARITY, m_parityText);
  DDX_CBString(pDX, IDC_PORT_NAMES, m_portName);
  DDX_Text(pDX, IDC_STOP_BITS, m_stopBits);
  DDX_Text(pDX, IDC_BYTE0, m_headerBytes[0]);
  DDX_Text(pDX, IDC_BYTE1, m_headerBytes[1]);
  DDX_Text(pDX, IDC_BYTE2, m_headerBytes[2]);
  DDX_Text(pDX, IDC_BYTE3, m_headerBytes[3]);
  DDX_Text(pDX, IDC_COMMAND, m_commandText);
}

BOOL CVarnelDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  m_pPort = nullptr;
  m_connected = false;

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  FillPortLists();
  LoadSettings();

  return TRUE;  // the dialog manager focuses the first tab stop, the port list
}

void CVarnelDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogEx::OnPaint();
    return;
  }
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  RECT client{};
  GetClientRect(&client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
}

HICON CVarnelDlg::OnQueryDragIcon() { return m_hIcon; }

void CVarnelDlg::OnConnect() {
  if (m_connecting) return;  // the first press still waits
  const LineChoice line = ChosenLine();
  m_baudRate = line.baudRate;

  if (m_pPort != nullptr) ClosePort();
  m_monitor.SetConnected(true);  // no scan while the port is being opened

  m_pPort = new CSerialPort;
  auto* opening = new PortOpening{.port = m_pPort, .notifyWnd = this, .line = line};
  HANDLE thread = ::CreateThread(nullptr, 0, &OpenPortThread, opening, 0, nullptr);
  if (thread == nullptr) {  // no thread to spare: the window waits, as it always did
    OpenPortThread(opening);
  } else {
    const bool served = ServeWindowWhileOpening(thread);
    ::CloseHandle(thread);
    if (!served) {
      // The dialog is ending: the opening thread finishes alone, and closes
      // the port if it opened.
      opening->abandoned = true;
      opening->LetGo();
      m_pPort = nullptr;
      return;
    }
  }
  const BOOL opened = opening->opened;
  const CString message = opening->errorText;
  opening->LetGo();
  if (opened) {
    m_pPort->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, m_pPort);
    m_monitor.SetTap(&m_pPort->m_tap);
    m_connected = true;
    m_monitor.SetConnected(true);
    GetDlgItem(IDC_CONNECT)->EnableWindow(FALSE);
    GetDlgItem(IDC_DISCONNECT)->EnableWindow(TRUE);
    GetDlgItem(IDC_SEND)->EnableWindow(TRUE);
    return;
  }

  ClosePort();
  AfxMessageBox(message, MB_ICONERROR);
}

LineChoice CVarnelDlg::ChosenLine() {
  SaveSettings();
  m_portNumber = PortNumberFromName(m_portName);  // no name: the error box, and nothing more
  return LineChoice{m_portNumber,
                    LeadingDecimal(m_baudText),
                    m_parityText.IsEmpty() ? '\0' : m_parityText[0],
                    m_dataBits,
                    m_stopBits,
                    m_rtsLevel,
                    m_dtrLevel};
}

void CVarnelDlg::ScanRunning(bool running) {
  // The scan holds the port: "Connetti" waits until it lets go.
  if (!m_connected) GetDlgItem(IDC_CONNECT)->EnableWindow(!running);
}

void CVarnelDlg::UseRadio(int baudRate, BYTE address) {
  CString speed;
  speed.Format("%d", baudRate);
  m_baudList.SelectString(-1, speed);
  CString radio;
  radio.Format("%02X", address);
  const char* const header[4] = {"FE", "FE", radio, "E0"};
  const int ids[4] = {IDC_BYTE0, IDC_BYTE1, IDC_BYTE2, IDC_BYTE3};
  for (int i = 0; i < 4; ++i) ::SetDlgItemTextA(m_hWnd, ids[i], header[i]);
}

bool CVarnelDlg::ServeWindowWhileOpening(HANDLE opening) {
  GetDlgItem(IDC_CONNECT)->EnableWindow(FALSE);
  const HCURSOR previousCursor = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  m_connecting = true;
  while (!m_endRequested &&
         ::MsgWaitForMultipleObjects(1, &opening, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (!m_endRequested && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that ends the program
        m_endRequested = true;
      } else if (!::IsDialogMessageA(m_hWnd, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
  }
  m_connecting = false;
  ::SetCursor(previousCursor);
  return !m_endRequested;
}

void CVarnelDlg::ClosePort() {
  if (m_pPort != nullptr) {
    // Before the worker is held: the monitor takes what the tap still has,
    // under the tap's lock, which a held worker might own.
    m_monitor.SetTap(nullptr);
    ClosePortAndWorker(m_pPort, m_hWnd);
  }
  GetDlgItem(IDC_CONNECT)->EnableWindow(TRUE);
  GetDlgItem(IDC_DISCONNECT)->EnableWindow(FALSE);
  GetDlgItem(IDC_SEND)->EnableWindow(FALSE);
  m_connected = false;
  m_monitor.SetConnected(false);
}

void CVarnelDlg::OnDisconnect() { ClosePort(); }

// The monitor only watches: opening it touches nothing of the connection.
void CVarnelDlg::OnMonitor() { m_monitor.Open(this); }

// The monitor belongs to this window and ends before it.
void CVarnelDlg::OnDestroy() {
  m_monitor.Close();
  Default();
}

void CVarnelDlg::OnCloseRequest() {
  if (!m_connecting) ClosePort();  // else the opening thread still uses the port
  Default();                       // the dialog's own close: the cancel command ends the modal run
}

// Esc, "Chiudi" and the close box end the dialog at once, also while a port
// is being opened: the wait for it ends too.
void CVarnelDlg::OnCancel() {
  if (m_connecting) m_endRequested = true;
  CDialogEx::OnCancel();
}

void CVarnelDlg::OnSend() {
  if (!m_connected) return;

  UpdateData(TRUE);  // on failure the fields keep what they held
  SaveCommandSettings();

  const auto frame =
      BuildCommandFrame(static_cast<LPCSTR>(m_headerBytes[0]), static_cast<LPCSTR>(m_headerBytes[1]),
                        static_cast<LPCSTR>(m_headerBytes[2]), static_cast<LPCSTR>(m_headerBytes[3]),
                        static_cast<LPCSTR>(m_commandText));
  if (!frame) {
    // Cutting the command would send the radio something else than what was
    // typed, so nothing is sent.
    CString message;
    message.Format(
        "Comando troppo lungo: al massimo %d byte (%d cifre esadecimali). Non \xE8 stato inviato nulla.",
        COMMAND_MAX_BYTES, 2 * COMMAND_MAX_BYTES);
    AfxMessageBox(message, MB_ICONWARNING);
    return;
  }
  m_pPort->RequestSend(frame->bytes, frame->length);
}

LRESULT CVarnelDlg::OnFrameReceived(WPARAM slot, LPARAM length) {
  // A notification still queued when its port was closed has no ring to read.
  if (m_pPort == nullptr) return 0;
  const auto reply =
      TakeReplyFrame(m_pPort->m_frames, static_cast<int>(slot), static_cast<std::int32_t>(length));
  if (!reply) return 0;
  AppendOutput(reply->text);
  if (reply->lineEndFollows) AppendOutput("\r\n");
  return 0;
}

void CVarnelDlg::AppendOutput(LPCSTR text) {
  const int end = ::GetWindowTextLengthA(m_outputEdit.GetSafeHwnd());
  m_outputEdit.SendMessage(EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  m_outputEdit.SendMessage(EM_SCROLLCARET, 0, 0);
  m_outputEdit.SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}
