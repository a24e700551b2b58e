// The modal dialog on the real window system (headless): the template's list
// items, the exchange in both directions with its failure path, the message
// table, the error box for an error raised inside a message, and the dialog
// manager's default processing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/core/exception.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "framework/ui/win_app.h"
#include "message_box_recorder.h"
#include "test_support.h"

namespace {

// The dialog template's resource id; the control ids below must match the controls in that
// template.
constexpr UINT TEMPLATE_ID = 102;
constexpr int ID_PORT_LIST = 1001, ID_COMMAND = 1002, ID_SEND = 1003, ID_CONNECT = 1005, ID_DISCONNECT = 1006;
constexpr int ID_BAUD = 1021, ID_DATA_BITS = 1022, ID_PARITY = 1023, ID_STOP_BITS = 1024,
              ID_PORT_NAMES = 1025;
constexpr int ID_BYTE0 = 1026;
constexpr UINT UM_RUN_SCENARIO = WM_USER + 100;
constexpr UINT UM_ECHO = WM_USER + 10;
constexpr UINT UM_DIALOG_MANAGER = WM_USER + 2;  // DM_REPOSITION
// A return value different from IDOK and IDCANCEL, so a test can tell that the scenario ended the
// dialog rather than a button or close.
constexpr INT_PTR SCENARIO_DONE = 42;

// An arbitrary handle value that is only returned and compared, never used as an icon.
HICON const DRAG_ICON = reinterpret_cast<HICON>(static_cast<ULONG_PTR>(0x1234));

class TestApp : public CWinApp {
 public:
  // Counts help commands that reach the application; the dialog has no entry of its own for
  // ID_HELP.
  afx_msg void OnHelpCommand() { ++helpCommands; }
  int helpCommands = 0;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(ID_HELP, &TestApp::OnHelpCommand)
END_MESSAGE_MAP()

// Runs `scenario` inside the modal loop once the dialog is shown, then ends
// the dialog with SCENARIO_DONE unless the scenario ended it.
class TestDialog : public CDialogEx {
 public:
  explicit TestDialog(std::function<void(TestDialog&)> scenario)
      : CDialogEx(TEMPLATE_ID), m_scenario(std::move(scenario)) {}

  void SetText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  std::string Text(int id) {
    CString text;
    GetDlgItem(id)->GetWindowText(text);
    return text.GetString();
  }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessage(message, wParam, lParam);
  }
  // Builds WM_COMMAND the way a control sends it: notification code in the high word, control id
  // in the low word and the control's window in lParam. For ID_CONNECT with BN_CLICKED (0), wParam
  // is 1005.
  LRESULT Command(int id, WORD code) {
    return Send(WM_COMMAND, (static_cast<WPARAM>(code) << 16) | static_cast<WORD>(id),
                reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, id)));
  }
  BOOL Exchange(BOOL save) { return UpdateData(save); }

  CString m_baud;
  int m_dataBits = 0;
  CString m_parity;
  CString m_portName;
  int m_stopBits = 0;
  CString m_byte0;
  CComboBox m_portList;
  CEdit m_command;

  bool m_leaveOpen = false;
  int m_connects = 0, m_selectionChanges = 0, m_closeRequests = 0, m_sends = 0;
  std::vector<std::pair<WPARAM, LPARAM>> m_echoes;

 protected:
  // Order matters: the exchange stops at the first box that fails, so on a failure in the
  // data-bits box the baud field is already refreshed and the later ones are not.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, ID_PORT_LIST, m_portList);
    DDX_Control(pDX, ID_COMMAND, m_command);
    DDX_CBString(pDX, ID_BAUD, m_baud);
    DDX_Text(pDX, ID_DATA_BITS, m_dataBits);
    DDX_CBString(pDX, ID_PARITY, m_parity);
    DDX_CBString(pDX, ID_PORT_NAMES, m_portName);
    DDX_Text(pDX, ID_STOP_BITS, m_stopBits);
    DDX_Text(pDX, ID_BYTE0, m_byte0);
  }

  afx_msg HICON OnQueryDragIcon() { return DRAG_ICON; }
  afx_msg void OnConnect() { ++m_connects; }
  afx_msg void OnPortSelChange() { ++m_selectionChanges; }
  afx_msg void OnCloseRequest() {
    ++m_closeRequests;
    // The base close handling ends the dialog; the dispatch test expects IDCANCEL from DoModal
    // after a posted WM_CLOSE.
    CDialogEx::OnClose();
  }
  afx_msg void OnSend() {
    ++m_sends;
    // Throws out of a message handler; the test of this path expects one error box and the dialog
    // to keep handling commands.
    AfxThrowInvalidArgException();
  }
  afx_msg LRESULT OnEcho(WPARAM wParam, LPARAM lParam) {
    m_echoes.emplace_back(wParam, lParam);
    // Returns wParam plus 1000, so sending 3 yields 1003 and shows the return value passes back
    // through SendMessage.
    return static_cast<LRESULT>(wParam + 1000);
  }
  afx_msg LRESULT OnRunScenario(WPARAM, LPARAM) {
    m_scenario(*this);
    // m_leaveOpen lets a scenario post messages, such as OK, Cancel or close, that end the dialog
    // later in the modal loop instead.
    if (!m_leaveOpen) EndDialog(SCENARIO_DONE);
    return 0;
  }

 private:
  std::function<void(TestDialog&)> m_scenario;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CDialogEx)
ON_WM_QUERYDRAGICON()
ON_CBN_SELCHANGE(ID_PORT_LIST, &TestDialog::OnPortSelChange)
ON_BN_CLICKED(ID_CONNECT, &TestDialog::OnConnect)
ON_MESSAGE(UM_ECHO, &TestDialog::OnEcho)
ON_MESSAGE_VOID(WM_CLOSE, &TestDialog::OnCloseRequest)
ON_BN_CLICKED(ID_SEND, &TestDialog::OnSend)
ON_MESSAGE(UM_RUN_SCENARIO, &TestDialog::OnRunScenario)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    // The handler runs once the modal dialog exists: it first lets pending events run, then sends
    // UM_RUN_SCENARIO synchronously, so the scenario runs inside the modal loop.
    varnel::posix::ui::SetModalDialogHandler([](HWND dialog) {
      varnel::posix::ui::ProcessPendingEvents();  // the dialog becomes the active window
      ::SendMessageA(dialog, UM_RUN_SCENARIO, 0, 0);
    });
  }
  // Removed so the handler, which captures nothing test-specific, does not fire for dialogs
  // outside this fixture.
  ~DialogTest() override { varnel::posix::ui::SetModalDialogHandler(nullptr); }
  INT_PTR Run(TestDialog& dialog) { return dialog.DoModal(); }

  // Members are built in this order and destroyed in reverse, so the recorder stops recording
  // before the application and configuration home go away.
  varnel::test::ScopedConfigHome configHome;
  TestApp app;
  varnel::test::MessageBoxRecorder messageBoxes;
};

int Count(TestDialog& dialog, int id) {
  return static_cast<int>(::SendDlgItemMessageA(dialog.m_hWnd, id, CB_GETCOUNT, 0, 0));
}
int Selection(TestDialog& dialog, int id) {
  // Returns -1 (CB_ERR) when nothing is selected.
  return static_cast<int>(::SendDlgItemMessageA(dialog.m_hWnd, id, CB_GETCURSEL, 0, 0));
}
// An index of -1 clears the selection.
void Select(TestDialog& dialog, int id, int index) {
  ::SendDlgItemMessageA(dialog.m_hWnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

TEST_F(DialogTest, TheTemplateListsGetTheirItemsAndTheFirstExchangeAttachesTheWrappers) {
  TestDialog dialog([](TestDialog& d) {
    EXPECT_EQ(Count(d, ID_BAUD), 6);
    EXPECT_EQ(Count(d, ID_PARITY), 5);
    EXPECT_EQ(Count(d, ID_PORT_NAMES), 40);
    EXPECT_EQ(Count(d, ID_PORT_LIST), 0);
    CComboBox baud;
    baud.m_hWnd = ::GetDlgItem(d.m_hWnd, ID_BAUD);
    CString item;
    baud.GetLBText(0, item);
    EXPECT_STREQ(item, "300");
    baud.GetLBText(5, item);
    EXPECT_STREQ(item, "19200");
    // Asking past the last of the six items gives an empty text, not an error.
    baud.GetLBText(6, item);
    EXPECT_STREQ(item, "");
    EXPECT_EQ(d.m_portList.m_hWnd, ::GetDlgItem(d.m_hWnd, ID_PORT_LIST));
    EXPECT_EQ(d.m_command.m_hWnd, ::GetDlgItem(d.m_hWnd, ID_COMMAND));
    // The first exchange showed the fields.
    EXPECT_EQ(d.Text(ID_DATA_BITS), "0");
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
  // DoModal has destroyed the window and detached the handle by the time it returns.
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(DialogTest, FieldsToControls) {
  TestDialog dialog([](TestDialog& d) {
    // Baud item 0 is "300" and item 5 is "19200"; "96" matches the item at index 4.
    d.m_baud = "96";        // a prefix selects the first item it begins
    d.m_parity = "e";       // without regard to case
    d.m_portName = "COM1";  // COM1 itself, not COM10..COM19
    // Negative numbers are written back with their sign.
    d.m_dataBits = -7;
    d.m_stopBits = 2;
    d.m_byte0 = "fe";
    EXPECT_TRUE(d.Exchange(FALSE));
    EXPECT_EQ(Selection(d, ID_BAUD), 4);
    EXPECT_EQ(Selection(d, ID_PARITY), 2);
    EXPECT_EQ(Selection(d, ID_PORT_NAMES), 0);
    EXPECT_EQ(d.Text(ID_DATA_BITS), "-7");
    EXPECT_EQ(d.Text(ID_STOP_BITS), "2");
    EXPECT_EQ(d.Text(ID_BYTE0), "fe");

    // A text that begins no item leaves the selection as it was.
    d.m_baud = "38400";
    d.m_parity = "X";
    EXPECT_TRUE(d.Exchange(FALSE));
    EXPECT_EQ(Selection(d, ID_BAUD), 4);
    EXPECT_EQ(Selection(d, ID_PARITY), 2);
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
  EXPECT_TRUE(messageBoxes.Shown().empty());
}

TEST_F(DialogTest, ControlsToFields) {
  struct IntegerCase {
    const char* text;
    int value;
  };
  // The parse skips leading blanks and tabs, accepts one sign and leading zeros, ignores text
  // after the digits, and takes both ends of the int range.
  static const IntegerCase integers[] = {
      {"8", 8},
      {"8 bits", 8},
      {"  \t 12", 12},
      {"-3", -3},
      {"+5x", 5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  TestDialog dialog([](TestDialog& d) {
    for (const IntegerCase& item : integers) {
      d.SetText(ID_DATA_BITS, item.text);
      d.SetText(ID_STOP_BITS, item.text);
      EXPECT_TRUE(d.Exchange(TRUE)) << item.text;
      EXPECT_EQ(d.m_dataBits, item.value) << item.text;
      EXPECT_EQ(d.m_stopBits, item.value) << item.text;
    }
    Select(d, ID_BAUD, 1);
    // Clearing the parity selection makes the exchange store an empty string over "stale".
    Select(d, ID_PARITY, -1);
    // Index 11 of the port-name list is "COM12", so the list starts at COM1.
    Select(d, ID_PORT_NAMES, 11);
    d.SetText(ID_BYTE0, " a b ");
    d.m_parity = "stale";
    EXPECT_TRUE(d.Exchange(TRUE));
    EXPECT_STREQ(d.m_baud, "1200");
    EXPECT_STREQ(d.m_parity, "");  // nothing selected
    EXPECT_STREQ(d.m_portName, "COM12");
    // Plain text boxes are copied verbatim, including surrounding spaces.
    EXPECT_STREQ(d.m_byte0, " a b ");
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
  EXPECT_TRUE(messageBoxes.Shown().empty());
}

// The exchange stops at the first box that holds no number: the fields bound
// before it are refreshed, it and every later one keep their values.
TEST_F(DialogTest, AnIntegerBoxWithoutANumberStopsTheExchange) {
  // Each text fails: empty, letters only, a space between sign and digit, a leading letter, and
  // values just beyond each end of the int range.
  for (const char* text : {"", "abc", "- 5", "x8", "99999999999", "-2147483649"}) {
    messageBoxes.Clear();
    TestDialog dialog([text](TestDialog& d) {
      d.m_dataBits = 8;
      d.m_parity = "N";
      d.m_stopBits = 1;
      d.m_byte0 = "FF";
      Select(d, ID_BAUD, 0);
      d.SetText(ID_DATA_BITS, text);
      Select(d, ID_PARITY, 3);
      d.SetText(ID_STOP_BITS, "2");
      d.SetText(ID_BYTE0, "00");

      EXPECT_FALSE(d.Exchange(TRUE));
      EXPECT_STREQ(d.m_baud, "300");
      EXPECT_EQ(d.m_dataBits, 8);
      EXPECT_STREQ(d.m_parity, "N");
      EXPECT_EQ(d.m_stopBits, 1);
      EXPECT_STREQ(d.m_byte0, "FF");
      EXPECT_EQ(::GetFocus(), ::GetDlgItem(d.m_hWnd, ID_DATA_BITS));
      // Both values start at 99, so an unchanged value would fail the checks below.
      DWORD start = 99, end = 99;
      ::SendDlgItemMessageA(d.m_hWnd, ID_DATA_BITS, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                            reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, 0u);
      // The failing box gets the focus with all of its text selected, from 0 to the text's length.
      EXPECT_EQ(end, std::string(text).size());
    });
    EXPECT_EQ(Run(dialog), SCENARIO_DONE);
    ASSERT_EQ(messageBoxes.Shown().size(), 1u) << text;
    // The warning carries the application name as its caption, an exclamation-type warning icon
    // and a single OK button.
    EXPECT_EQ(messageBoxes.Shown()[0].text, "Immettere un valore integer.");
    EXPECT_EQ(messageBoxes.Shown()[0].caption, app.m_pszAppName);
    EXPECT_EQ(messageBoxes.Shown()[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(messageBoxes.Shown()[0].type & MB_TYPEMASK, MB_OK);
  }
}

TEST_F(DialogTest, TheMessageTableDispatches) {
  TestDialog dialog([](TestDialog& d) {
    d.Command(ID_CONNECT, BN_CLICKED);
    d.Command(ID_PORT_LIST, CBN_SELCHANGE);
    d.Command(ID_CONNECT, CBN_SELCHANGE);  // no entry for this code
    d.Command(ID_DISCONNECT, BN_CLICKED);  // no entry for this control
    EXPECT_EQ(d.m_connects, 1);
    EXPECT_EQ(d.m_selectionChanges, 1);

    EXPECT_EQ(d.Send(UM_ECHO, 3, -9), 1003);
    EXPECT_EQ(d.Send(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(DRAG_ICON));
    d.PostMessage(UM_ECHO, 4, 5);
    EXPECT_EQ(d.m_echoes.size(), 1u);  // posted: handled later, in the loop
    d.m_leaveOpen = true;
    // Posted, so the close is handled after the scenario returns; OnCloseRequest counts it and the
    // dialog ends with IDCANCEL.
    d.PostMessage(WM_CLOSE);
  });
  EXPECT_EQ(Run(dialog), IDCANCEL);
  ASSERT_EQ(dialog.m_echoes.size(), 2u);
  EXPECT_EQ(dialog.m_echoes[0], (std::pair<WPARAM, LPARAM>(3, -9)));
  EXPECT_EQ(dialog.m_echoes[1], (std::pair<WPARAM, LPARAM>(4, 5)));
  EXPECT_EQ(dialog.m_closeRequests, 1);
}

TEST_F(DialogTest, CommandsTheDialogLeavesGoToTheApplication) {
  TestDialog dialog([](TestDialog& d) {
    // lParam 0 makes this a command with no control behind it; the dialog has no ID_HELP entry, so
    // it reaches the application table.
    d.Send(WM_COMMAND, ID_HELP, 0);
    varnel::posix::ui::PressKey(d.m_hWnd, VK_F1);  // the window system's help command
    EXPECT_EQ(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, ID_CONNECT)), TRUE);
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
  // One help command from the sent message and one from the F1 key.
  EXPECT_EQ(app.helpCommands, 2);
}

TEST_F(DialogTest, AnErrorInsideAMessageIsShownAndTheWindowGoesOn) {
  TestDialog dialog([](TestDialog& d) {
    d.Command(ID_SEND, BN_CLICKED);
    // Sent after the error, and still dispatched: the throwing handler does not stop later
    // messages.
    d.Command(ID_CONNECT, BN_CLICKED);
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
  EXPECT_EQ(dialog.m_sends, 1);
  EXPECT_EQ(dialog.m_connects, 1);
  ASSERT_EQ(messageBoxes.Shown().size(), 1u);
  EXPECT_EQ(messageBoxes.Shown()[0].text, "Parametro non corretto.");
  EXPECT_EQ(messageBoxes.Shown()[0].caption, app.m_pszAppName);
  // Unlike the integer warning, this box type is checked whole, with no other flag bits allowed.
  EXPECT_EQ(messageBoxes.Shown()[0].type, MB_ICONEXCLAMATION | MB_OK);
}

TEST_F(DialogTest, MessagesWithoutAnEntryReachTheDialogManager) {
  TestDialog dialog([](TestDialog& d) {
    RECT workArea{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0));
    ::SetWindowPos(d.m_hWnd, HWND_TOP, workArea.left - 200, workArea.bottom - 50, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // No table entry handles this message, so only the default dialog processing can move the
    // window back.
    d.Send(UM_DIALOG_MANAGER);
    RECT window{};
    ::GetWindowRect(d.m_hWnd, &window);
    // Back inside; a window wider than the work area shows its left edge.
    EXPECT_GE(window.left, workArea.left);
    EXPECT_GE(window.top, workArea.top);
    // The right edge is checked only when the window fits, since a wider window keeps its left
    // edge visible instead.
    if (window.right - window.left <= workArea.right - workArea.left) {
      EXPECT_LE(window.right, workArea.right);
    }
    EXPECT_LE(window.bottom, workArea.bottom);
  });
  EXPECT_EQ(Run(dialog), SCENARIO_DONE);
}

TEST_F(DialogTest, OkEndsTheDialogOnlyWhenTheExchangeSucceeds) {
  TestDialog dialog([](TestDialog& d) {
    d.m_leaveOpen = true;
    d.SetText(ID_STOP_BITS, "x");
    // The stop-bits box holds no number, so OK's exchange fails, the warning box appears and the
    // dialog stays open.
    d.Send(WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(::IsWindow(d.m_hWnd));
    d.SetText(ID_STOP_BITS, "2");
    d.PostMessage(WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(Run(dialog), IDOK);
  // The successful exchange on OK stored the corrected value before the dialog ended.
  EXPECT_EQ(dialog.m_stopBits, 2);
  EXPECT_EQ(messageBoxes.Shown().size(), 1u);
}

TEST_F(DialogTest, CancelEndsTheDialogAtOnce) {
  TestDialog dialog([](TestDialog& d) {
    d.m_leaveOpen = true;
    d.SetText(ID_STOP_BITS, "x");  // no exchange on cancel
    d.PostMessage(WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(Run(dialog), IDCANCEL);
  EXPECT_TRUE(messageBoxes.Shown().empty());
  // Cancel ends the dialog without passing through the WM_CLOSE handler.
  EXPECT_EQ(dialog.m_closeRequests, 0);
}

}  // namespace
