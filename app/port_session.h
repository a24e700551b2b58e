// CPortSession: the one owner of the port, outside every window. It holds the
// port object and its worker, the thread that opens it, the traffic kept for
// the monitor, and the one state every window reads:
//   closed    no port; "Connetti" and "Cerca radio" may start
//   opening   "Connetti" waits for the opening thread
//   open      connected: "Invia" and "Disconnetti"
//   scanning  "Cerca radio" holds the line, opening it at one speed after another
// Only the session changes the state: Open (closed/open -> opening -> open or
// closed), Close (any -> closed), BeginScan (closed -> scanning) and EndScan
// (scanning -> closed). Each change is sent to the listening windows as
// UM_SESSION_STATE, so the main window, the monitor and the finder show the
// same thing without telling each other.
//
// Opening starts the worker and the recording of the traffic; closing stops
// the worker, restores the line's settings and closes the device (the port
// object's end). The program closes the session on every way it ends.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/listeners.h"
#include "app/traffic_history.h"
#include "frame/reply_display.h"
#include "framework/core/string.h"
#include "framework/ui/message_wnd.h"
#include "platform/win32.h"

class CSerialPort;
struct PortOpening;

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

enum class PortState { kClosed, kOpening, kOpen, kScanning };

// Sent to each listening window when the state changed; wParam the PortState.
constexpr UINT UM_SESSION_STATE = WM_USER + 31;
// Sent to each listening window when a command was chosen by name (the
// monitor's "Comando" list); lParam the command's hex text (const char*).
constexpr UINT UM_SESSION_COMMAND = WM_USER + 32;

class CPortSession : public CMessageWnd {
 public:
  CPortSession();
  ~CPortSession() override;
  CPortSession(const CPortSession&) = delete;
  CPortSession& operator=(const CPortSession&) = delete;

  PortState State() const { return m_state; }

  void AddListener(HWND window) { m_listeners.Add(window); }
  void RemoveListener(HWND window) { m_listeners.Remove(window); }

  // The line the main window shows, for the scan: whoever shows it says how
  // to read it. Reading it writes nothing.
  void SetLineSource(std::function<LineChoice()> source) { m_lineSource = std::move(source); }
  std::optional<LineChoice> ChosenLine() const;

  // "Connetti": closes what is open, then opens `line`, with `notifyWnd`
  // getting the port's frames. The opening runs on a thread of its own while
  // this serves the windows (a network port may take seconds to answer).
  enum class Opened { kYes, kNo, kEnded, kBusy };
  // kNo: `errorText` says why; kEnded: EndWaits or Close came first, or the
  // user gave no password; kBusy: the session is opening already, or scanning.
  Opened Open(const LineChoice& line, CWnd* notifyWnd, CString& errorText);
  // The program is ending: a wait in Open ends now; the opening thread
  // finishes alone and lets go of the port.
  void EndWaits() { m_endRequested = true; }
  // Whatever is open or opening is closed (a wait in Open ends); a scan ends.
  void Close();

  // "Invia": hands the frame to the worker (see CSerialPort::RequestSend).
  void Send(const BYTE* bytes, int count);
  // UM_PORT_FRAME at the window Open named: the frame's text, or nothing to show.
  std::optional<ReplyText> TakeReply(int slot, int length);

  // "Cerca radio" (CRadioFinder). A scan begins only while closed.
  bool BeginScan();
  // Opens the line at one speed, without waiting: `doneWindow` gets
  // `doneMessage` once the opening has ended; ScanOpened then tells.
  void OpenForScan(const LineChoice& line, HWND doneWindow, UINT doneMessage);
  enum class ScanOpening { kPending, kOpened, kFailed };
  ScanOpening ScanOpened(std::string& errorText);
  // Whether the line opened for the scan takes a speed at all: a radio on
  // the network has none, and is asked once.
  bool ScanLineHasSpeeds() const;
  // Closes the line tried, the scan going on.
  void CloseScanPort();
  void EndScan();

  // The monitor's "Comando" list: the main window puts it in its command box.
  void SuggestCommand(const std::string& command);

  CTrafficHistory& Traffic() { return m_traffic; }

 protected:
  afx_msg LRESULT OnScanFrame(WPARAM slot, LPARAM length);

  DECLARE_MESSAGE_MAP()

 private:
  void SetState(PortState state);
  void StartOpening(const LineChoice& line, CWnd* notifyWnd, HWND doneWindow, UINT doneMessage);
  // The opening has ended: starts the worker when it opened, else frees the port.
  bool FinishOpening(CString& errorText, DWORD& error);
  // Serves the windows until the opening thread ends (true) or EndWaits (false).
  bool ServeWindowsWhileOpening(HWND dialog);
  void AbandonOpening();
  void ClosePort();

  PortState m_state = PortState::kClosed;
  CSerialPort* m_pPort = nullptr;
  HWND m_hPortWindow = nullptr;  // where the open port's frames go
  PortOpening* m_pOpening = nullptr;
  HANDLE m_openingThread = nullptr;
  bool m_endRequested = false;
  bool m_scanAskedPassword = false;  // a scan asks for a radio's password once
  CListeners m_listeners;
  std::function<LineChoice()> m_lineSource;
  CTrafficHistory m_traffic;
};
