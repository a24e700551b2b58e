#include "app/main_dialog.h"

#include "app/port_lists.h"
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
ON_MESSAGE(UM_SESSION_STATE, &CVarnelDlg::OnSessionState)
ON_MESSAGE(UM_SESSION_COMMAND, &CVarnelDlg::OnCommandSuggested)
ON_MESSAGE(UM_FINDER_USE, &CVarnelDlg::OnUseRadio)
ON_MESSAGE(WM_ENDSESSION, &CVarnelDlg::OnEndSession)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CVarnelDlg::CVarnelDlg(CPortSession& session, CRadioFinder& finder)
    : CDialogEx(IDD_VARNEL_DIALOG, nullptr),
      m_session(session),
      m_finder(finder),
      m_monitor(session, finder) {
  m_hIcon = ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

// The port is the session's: whoever ends the program closes it there.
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

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  FillPortLists();
  LoadSettings();

  m_session.AddListener(m_hWnd);
  m_finder.AddListener(m_hWnd);
  m_session.SetLineSource([this] { return ChosenLine(); });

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
  if (m_session.State() == PortState::kOpening) return;  // the first press still waits
  SaveSettings();
  const LineChoice line = LineFromFields();
  m_baudRate = line.baudRate;

  CString message;
  // The buttons follow the session's state: opening, then open or closed.
  if (m_session.Open(line, this, message) == CPortSession::Opened::kNo) AfxMessageBox(message, MB_ICONERROR);
}

LineChoice CVarnelDlg::ChosenLine() {
  CollectSettings();
  return LineFromFields();
}

LineChoice CVarnelDlg::LineFromFields() {
  m_portNumber = PortNumberFromName(m_portName);  // no name: the error box, and nothing more
  return LineChoice{m_portNumber,
                    LeadingDecimal(m_baudText),
                    m_parityText.IsEmpty() ? '\0' : m_parityText[0],
                    m_dataBits,
                    m_stopBits,
                    m_rtsLevel,
                    m_dtrLevel};
}

LRESULT CVarnelDlg::OnSessionState(WPARAM state, LPARAM) {
  const auto now = static_cast<PortState>(state);
  GetDlgItem(IDC_CONNECT)->EnableWindow(now == PortState::kClosed);
  GetDlgItem(IDC_DISCONNECT)->EnableWindow(now == PortState::kOpen);
  GetDlgItem(IDC_SEND)->EnableWindow(now == PortState::kOpen);
  return 0;
}

LRESULT CVarnelDlg::OnCommandSuggested(WPARAM, LPARAM command) {
  ::SetDlgItemTextA(m_hWnd, IDC_COMMAND, reinterpret_cast<LPCSTR>(command));
  return 0;
}

// "Usa": a found radio's speed and address into the fields; "Connetti" saves them.
LRESULT CVarnelDlg::OnUseRadio(WPARAM, LPARAM radio) {
  const auto& found = *reinterpret_cast<const FoundRadio*>(radio);
  CString speed;
  speed.Format("%d", found.baudRate);
  m_baudList.SelectString(-1, speed);
  CString address;
  address.Format("%02X", found.address);
  const char* const header[4] = {"FE", "FE", address, "E0"};
  const int ids[4] = {IDC_BYTE0, IDC_BYTE1, IDC_BYTE2, IDC_BYTE3};
  for (int i = 0; i < 4; ++i) ::SetDlgItemTextA(m_hWnd, ids[i], header[i]);
  return 0;
}

void CVarnelDlg::OnDisconnect() { m_session.Close(); }

// The monitor only watches: opening it touches nothing of the connection.
void CVarnelDlg::OnMonitor() { m_monitor.Open(this); }

// The monitor belongs to this window and ends before it.
void CVarnelDlg::OnDestroy() {
  m_monitor.Close();
  m_session.SetLineSource(nullptr);
  m_session.RemoveListener(m_hWnd);
  m_finder.RemoveListener(m_hWnd);
  Default();
}

void CVarnelDlg::OnCloseRequest() {
  // While "Connetti" waits, the opening thread still uses the port: the wait
  // ends with the dialog, and the session closes the port once it can.
  if (m_session.State() != PortState::kOpening) m_session.Close();
  Default();  // the dialog's own close: the cancel command ends the modal run
}

// The session ends (a logout; on Linux SIGTERM, SIGINT or SIGHUP): the port is
// given back in order before the program goes.
LRESULT CVarnelDlg::OnEndSession(WPARAM ending, LPARAM) {
  if (ending) {
    m_session.EndWaits();
    if (m_session.State() != PortState::kOpening) m_session.Close();
  }
  return 0;
}

// Esc, "Chiudi" and the close box end the dialog at once, also while a port
// is being opened: the wait for it ends too.
void CVarnelDlg::OnCancel() {
  m_session.EndWaits();
  CDialogEx::OnCancel();
}

void CVarnelDlg::OnSend() {
  if (m_session.State() != PortState::kOpen) return;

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
        "Comando troppo lungo: al massimo %d byte (%d cifre esadecimali). Non è stato inviato nulla.",
        COMMAND_MAX_BYTES, 2 * COMMAND_MAX_BYTES);
    AfxMessageBox(WindowText(message.GetString()), MB_ICONWARNING);
    return;
  }
  m_session.Send(frame->bytes, frame->length);
}

LRESULT CVarnelDlg::OnFrameReceived(WPARAM slot, LPARAM length) {
  const auto reply = m_session.TakeReply(static_cast<int>(slot), static_cast<int>(length));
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
