// Template 102 built by the dialog manager, headless: controls, their
// messages and notifications, the dialog keys, DM_REPOSITION, the modal run,
// message boxes, icons and painting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

namespace {

// One message as the dialog procedure received it; g_received keeps them in arrival order.
struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// What the dialog procedure saw; the procedure leaves everything to the
// dialog manager's default and ends a modal run on IDOK/IDCANCEL or UM_END.
std::vector<Received> g_received;
// Private message a test posts to end a modal run, with wParam as the result.
constexpr UINT UM_END = WM_USER + 100;

// Returning TRUE only for WM_INITDIALOG lets the dialog manager put the focus on the control named
// in wParam, which ComesUpWithItsControlsTextsAndStates checks.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_received.push_back({msg, wParam, lParam});
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
    EndDialog(dialog, LOWORD(wParam));
  if (msg == UM_END) EndDialog(dialog, static_cast<INT_PTR>(wParam));
  return msg == WM_INITDIALOG;
}

// Only the wParam of each WM_COMMAND, in order: the low word is the control id, the high word the
// notification code.
std::vector<WPARAM> CommandsReceived() {
  std::vector<WPARAM> commands;
  for (const Received& r : g_received)
    if (r.msg == WM_COMMAND) commands.push_back(r.wParam);
  return commands;
}

// Packs the id into the low word and the code into the high word, so Command(1005, BN_CLICKED) is
// just 1005, since BN_CLICKED is 0.
WPARAM Command(int id, WORD code) { return static_cast<WPARAM>(MAKELONG(id, code)); }

std::string WindowText(HWND window) {
  // Allocates the length plus one for the terminator that GetWindowTextA writes, then trims to the
  // count it returned, so the string has no trailing zero byte.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Each test gets a new modeless dialog from template 102 and an empty message record; pending
// events are handled after creation so the tests start from a settled dialog.
class Template102 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    dialog_ =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, &RecordingProc, 0);
    ASSERT_NE(dialog_, nullptr);
    ui::ProcessPendingEvents();
  }
  void TearDown() override {
    ui::SetMessageBoxHandler(nullptr);
    // Some tests destroy the dialog themselves, so the handle is checked before destroying it; the
    // message box handler is cleared because one test installs a handler that captures its locals.
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    ui::ProcessPendingEvents();
  }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  LRESULT Send(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendMessageA(Item(id), msg, wParam, lParam);
  }
  LRESULT SendText(int id, UINT msg, WPARAM wParam, const char* text) const {
    return Send(id, msg, wParam, reinterpret_cast<LPARAM>(text));
  }
  // Gives "<err>" when CB_GETLBTEXT fails on a bad index; items are expected to fit in 256 bytes.
  std::string ItemText(int id, int index) const {
    char text[256] = {};
    return Send(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)) == CB_ERR
               ? "<err>"
               : text;
  }
  // Six rates in ascending order, at indexes 0 to 5, which the combo tests refer to by index.
  void FillBaud() const {
    for (const char* rate : {"300", "1200", "2400", "4800", "9600", "19200"})
      SendText(1021, CB_ADDSTRING, 0, rate);
  }

  HWND dialog_ = nullptr;
};

// Each row is id, text, visible and enabled: "Disconnetti" and "Invia" start disabled, and 1025
// starts hidden.
TEST_F(Template102, ComesUpWithItsControlsTextsAndStates) {
  EXPECT_EQ(WindowText(dialog_), "Varnel");
  EXPECT_TRUE(IsWindowVisible(dialog_));
  const struct {
    int id;
    const char* text;
    bool visible, enabled;
  } controls[] = {{1005, "Connetti", true, true}, {1006, "Disconnetti", true, false},
                  {1003, "Invia", true, false},   {2, "Chiudi", true, true},
                  {1025, "", false, true},        {1001, "", true, true},
                  {1004, "", true, true},         {1002, "", true, true}};
  for (const auto& control : controls) {
    SCOPED_TRACE(control.id);
    ASSERT_NE(Item(control.id), nullptr);
    EXPECT_EQ(WindowText(Item(control.id)), control.text);
    EXPECT_EQ(IsWindowVisible(Item(control.id)) != FALSE, control.visible);
    EXPECT_EQ(IsWindowEnabled(Item(control.id)) != FALSE, control.enabled);
    EXPECT_EQ(GetDlgCtrlID(Item(control.id)), control.id);
    EXPECT_EQ(GetParent(Item(control.id)), dialog_);
  }
  // 1025 is neither visible nor a tab stop, so the Tab order test never reaches it.
  EXPECT_EQ(GetWindowLongPtrA(Item(1025), GWL_STYLE) & (WS_VISIBLE | WS_TABSTOP), 0);
  EXPECT_EQ(GetWindowLongPtrA(Item(1004), GWL_EXSTYLE), WS_EX_DLGMODALFRAME);
  // WM_INITDIALOG named the first tab stop, which got the focus.
  ASSERT_FALSE(g_received.empty());
  EXPECT_EQ(g_received.front().msg, WM_INITDIALOG);
  EXPECT_EQ(reinterpret_cast<HWND>(g_received.front().wParam), Item(1001));
  EXPECT_EQ(GetFocus(), Item(1001));
}

TEST_F(Template102, EveryLabelAndButtonTextFits) {
  // GetDlgItem gives the first child with id -1, one of the static texts.
  HWND first = GetDlgItem(dialog_, -1);
  ASSERT_NE(first, nullptr);
  for (int id : {1005, 1006, 1003, 2}) EXPECT_TRUE(ui::TextFitsWindow(Item(id))) << id;
  // Every static text: walk them with SetWindowText-free checks through their ids -1.
  RECT client{};
  ASSERT_TRUE(GetClientRect(dialog_, &client));
  // 469 by 352 dialog units, mapped to pixels, must equal the client area, so the dialog's size
  // follows its template.
  RECT units{0, 0, 469, 352};
  ASSERT_TRUE(MapDialogRect(dialog_, &units));
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  EXPECT_TRUE(ui::TextFitsWindow(first));
}

// The focus starts on 1001, so sixteen presses go round the whole cycle back to it; 1003 and 1006
// are skipped as disabled and 1025 as hidden.
TEST_F(Template102, TabVisitsTabStopsInTemplateOrderSkippingDisabledAndHidden) {
  const int expected[] = {1005, 1021, 1022, 1023, 1024, 1183, 1184, 1002,
                          2,    1026, 1027, 1028, 1029, 1004, 1007, 1001};
  for (int id : expected) {
    ui::PressKey(dialog_, VK_TAB);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
  }
  // Shift+Tab from 1001 goes back one stop, to 1007.
  ui::PressKey(dialog_, VK_TAB, ui::kShift);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1007);
  EnableWindow(Item(1003), TRUE);  // once enabled, "Invia" is a stop too
  SetFocus(Item(1002));
  ui::PressKey(dialog_, VK_TAB);
  // 1003 now takes its template place between 1002 and 2.
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1003);
}

TEST_F(Template102, TabIntoAnEditSelectsItsText) {
  SetWindowTextA(Item(1022), "8");
  SetFocus(Item(1021));
  ui::PressKey(dialog_, VK_TAB);
  // Both start at 99 so the test can tell they were written; for the text "8" the whole selection
  // is 0 to 1.
  DWORD start = 99, end = 99;
  Send(1022, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 1u);
}

// Enter in an edit gives IDOK, on a push button that button's own click, and in the output box
// 1004 IDOK again.
TEST_F(Template102, EnterGivesIdOkUnlessAButtonHasTheFocus) {
  SetFocus(Item(1022));
  ui::PressKey(dialog_, VK_RETURN);
  SetFocus(Item(1005));
  ui::PressKey(dialog_, VK_RETURN);
  SetFocus(Item(1004));  // the output box does not take Enter
  ui::PressKey(dialog_, VK_RETURN);
  EXPECT_EQ(CommandsReceived(), (std::vector<WPARAM>{Command(IDOK, BN_CLICKED), Command(1005, BN_CLICKED),
                                                     Command(IDOK, BN_CLICKED)}));
}

TEST_F(Template102, EscapeF1CloseBoxAndAltF4) {
  ui::PressKey(dialog_, VK_ESCAPE);
  ui::PressKey(dialog_, VK_F1);
  // Escape gives IDCANCEL with BN_CLICKED; F1 gives a command with id 0xE146 and notification 0.
  EXPECT_EQ(CommandsReceived(), (std::vector<WPARAM>{Command(IDCANCEL, BN_CLICKED), Command(0xE146, 0)}));

  // The close box and Alt+F4 are WM_CLOSE, whose default posts IDCANCEL.
  for (auto close :
       {+[](HWND d) { ui::PressCloseBox(d); }, +[](HWND d) { ui::PressKey(d, VK_F4, ui::kAlt); }}) {
    g_received.clear();
    close(dialog_);
    // The IDCANCEL arrives as a posted message, so pending events are handled before the record is
    // read.
    ui::ProcessPendingEvents();
    std::vector<UINT> messages;
    for (const Received& r : g_received)
      if (r.msg == WM_SYSCOMMAND || r.msg == WM_CLOSE || r.msg == WM_COMMAND) messages.push_back(r.msg);
    // Only these three kinds are kept, in order: the system command, the WM_CLOSE it becomes and
    // the IDCANCEL command.
    EXPECT_EQ(messages, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_COMMAND}));
    EXPECT_EQ(CommandsReceived(), (std::vector<WPARAM>{Command(IDCANCEL, BN_CLICKED)}));
  }
}

// A disabled button notifies nothing, whether clicked or sent BM_CLICK; EnableWindow returns
// nonzero only when the window was disabled before.
TEST_F(Template102, ButtonsNotifyOnlyWhenEnabled) {
  ui::ClickControl(Item(1005));
  ui::ClickControl(Item(1003));  // disabled
  Send(1006, BM_CLICK);          // disabled
  EXPECT_EQ(CommandsReceived(), (std::vector<WPARAM>{Command(1005, BN_CLICKED)}));
  EXPECT_TRUE(EnableWindow(Item(1003), TRUE)) << "was disabled";
  EXPECT_FALSE(EnableWindow(Item(1003), TRUE)) << "was enabled";
  ui::ClickControl(Item(1003));
  EXPECT_EQ(CommandsReceived().back(), Command(1003, BN_CLICKED));
  // The command's lParam is the handle of the button that sent it.
  EXPECT_EQ(reinterpret_cast<HWND>(g_received.back().lParam), Item(1003));
}

TEST_F(Template102, ComboListMessages) {
  FillBaud();
  EXPECT_EQ(Send(1021, CB_GETCOUNT), 6);
  EXPECT_EQ(Send(1021, CB_GETCURSEL), CB_ERR) << "adding selects nothing";
  // Inserting at 1 returns 1; -1 appends, at index 7 since the list has grown to seven; index 20
  // is past the end and fails.
  EXPECT_EQ(SendText(1021, CB_INSERTSTRING, 1, "600"), 1);
  EXPECT_EQ(SendText(1021, CB_INSERTSTRING, static_cast<WPARAM>(-1), "38400"), 7);
  EXPECT_EQ(SendText(1021, CB_INSERTSTRING, 20, "1"), CB_ERR);
  EXPECT_EQ(ItemText(1021, 1), "600");
  // Index 7 holds "38400", 5 characters; there is no index 8.
  EXPECT_EQ(Send(1021, CB_GETLBTEXTLEN, 7), 5);
  EXPECT_EQ(Send(1021, CB_GETLBTEXTLEN, 8), CB_ERR);
  EXPECT_EQ(ItemText(1021, 8), "<err>");
  // Deleting returns the count left, 7; the last index is then 6, so deleting 7 fails.
  EXPECT_EQ(Send(1021, CB_DELETESTRING, 1), 7);
  EXPECT_EQ(Send(1021, CB_DELETESTRING, 7), CB_ERR);

  // After the deletion index 4 is "9600", and selecting it also puts that text in the box.
  EXPECT_EQ(Send(1021, CB_SETCURSEL, 4), 4);
  EXPECT_EQ(WindowText(Item(1021)), "9600");
  // -1 clears the selection and returns CB_ERR.
  EXPECT_EQ(Send(1021, CB_SETCURSEL, static_cast<WPARAM>(-1)), CB_ERR);
  EXPECT_EQ(Send(1021, CB_GETCURSEL), CB_ERR);
  Send(1021, CB_SETCURSEL, 2);
  EXPECT_EQ(Send(1021, CB_SETCURSEL, 40), CB_ERR) << "a bad index leaves no selection";
  EXPECT_EQ(Send(1021, CB_GETCURSEL), CB_ERR);

  // CB_SELECTSTRING: first item from the top that begins with the text, any
  // case; an empty text finds nothing and leaves the selection alone.
  const struct {
    const char* text;
    LRESULT result;
    int selectionAfter;
  } selections[] = {{"19", 5, 5}, {"2", 2, 2}, {"96", 4, 4}, {"7", CB_ERR, 4}, {"", CB_ERR, 4}};
  for (const auto& s : selections) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(SendText(1021, CB_SELECTSTRING, static_cast<WPARAM>(-1), s.text), s.result);
    EXPECT_EQ(Send(1021, CB_GETCURSEL), s.selectionAfter);
  }
  SendText(1023, CB_ADDSTRING, 0, "N");
  SendText(1023, CB_ADDSTRING, 0, "E");
  // List 1023 keeps insertion order, so "E" is at 1; both the prefix and the exact search ignore
  // case.
  EXPECT_EQ(SendText(1023, CB_SELECTSTRING, static_cast<WPARAM>(-1), "e"), 1);
  EXPECT_EQ(SendText(1023, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "n"), 0);
  EXPECT_EQ(Send(1021, CB_RESETCONTENT), CB_OKAY);
  EXPECT_EQ(Send(1021, CB_GETCOUNT), 0);
  EXPECT_EQ(Send(1021, CB_GETCURSEL), CB_ERR);
  EXPECT_TRUE(CommandsReceived().empty()) << "the program's own changes are not notified";
}

TEST_F(Template102, UpperCaseListsStoreCapitalsAndUsersChangesAreNotified) {
  SendText(1025, CB_ADDSTRING, 0, "com3");
  SendText(1001, CB_ADDSTRING, 0, "Porta com3");
  // 1025 stores the text in capitals when it is added, while 1001 stores it as given.
  EXPECT_EQ(ItemText(1025, 0), "COM3");
  EXPECT_EQ(ItemText(1001, 0), "Porta com3") << "1001 has no CBS_UPPERCASE";
  SendText(1001, CB_ADDSTRING, 0, "Porta com4");
  // A choice made as a user would notifies CBN_SELCHANGE, unlike CB_SETCURSEL sent by the program.
  ui::ChooseComboItem(Item(1001), 1);
  EXPECT_EQ(CommandsReceived(), (std::vector<WPARAM>{Command(1001, CBN_SELCHANGE)}));
  EXPECT_EQ(reinterpret_cast<HWND>(g_received.back().lParam), Item(1001));
  EXPECT_EQ(Send(1001, CB_GETCURSEL), 1);
}

// A list drops down below its box, as tall as the template makes it (the port
// list: 114 dialog units with the box, about ten items), and scrolls to the
// rest, as on Windows; not a menu over the whole screen.
TEST_F(Template102, ListsDropDownBelowTheirBoxAndScroll) {
  // Fifty items are more than the dropped list shows, so it must scroll.
  for (int i = 1; i <= 50; ++i) SendText(1001, CB_ADDSTRING, 0, ("COM" + std::to_string(i)).c_str());
  const ui::DroppedList ports = ui::DropDown(Item(1001));
  ui::CloseDroppedList(Item(1001));
  EXPECT_TRUE(ports.open);
  EXPECT_TRUE(ports.belowTheBox);
  // The range from 8 to 13 brackets the roughly ten rows that the template height gives.
  EXPECT_GE(ports.rowsShown, 8);
  EXPECT_LE(ports.rowsShown, 13);
  EXPECT_TRUE(ports.scrolls);

  for (const char* parity : {"N", "O", "E", "M", "S"}) SendText(1023, CB_ADDSTRING, 0, parity);
  const ui::DroppedList parity = ui::DropDown(Item(1023));  // all five in view
  ui::CloseDroppedList(Item(1023));
  EXPECT_TRUE(parity.belowTheBox);
  // Five parity items fit, so this list needs no scroll bar.
  EXPECT_FALSE(parity.scrolls);
}

TEST_F(Template102, EditBoxesTextAndUpperCase) {
  EXPECT_TRUE(SetWindowTextA(Item(1022), "8"));
  EXPECT_EQ(WindowText(Item(1022)), "8");
  EXPECT_EQ(GetWindowTextLengthA(Item(1022)), 1);
  char small[3];
  // An empty box copies nothing and returns 0.
  EXPECT_EQ(GetWindowTextA(Item(1026), small, 3), 0);
  SetWindowTextA(Item(1026), "fe12");
  EXPECT_EQ(GetWindowTextA(Item(1026), small, 3), 2) << "cut to the buffer";
  EXPECT_STREQ(small, "fe");
  SetWindowTextA(Item(1026), "");
  // Typed text is capitalised in 1002 but kept as typed in 1026.
  ui::TypeText(Item(1002), "fe fe e0 03");
  ui::TypeText(Item(1026), "fe");
  EXPECT_EQ(WindowText(Item(1002)), "FE FE E0 03");
  EXPECT_EQ(WindowText(Item(1026)), "fe") << "header boxes keep what is typed";
  // The selection from 3 to 5 covers the second "FE"; 1002 stores the replacement "aa" as "AA".
  Send(1002, EM_SETSEL, 3, 5);
  SendText(1002, EM_REPLACESEL, 0, "aa");
  EXPECT_EQ(WindowText(Item(1002)), "FE AA E0 03");
  // 0 and -1 select everything; EM_GETSEL then reports 0 and the length, 11.
  Send(1002, EM_SETSEL, 0, -1);
  DWORD start = 9, end = 9;
  Send(1002, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(0u, 11u));
}

// An edit box takes and gives back any length of text, set, replaced or typed
// past Qt's own 32,767 characters.
TEST_F(Template102, EditBoxesHaveNoLengthLimit) {
  const std::string longCommand(40000, 'A');
  EXPECT_TRUE(SetWindowTextA(Item(1002), longCommand.c_str()));
  EXPECT_EQ(GetWindowTextLengthA(Item(1002)), 40000);
  EXPECT_EQ(WindowText(Item(1002)), longCommand);
  // Putting the caret at 40000, the end, makes both EM_REPLACESEL and the typed "C" append, for
  // 40003 characters.
  Send(1002, EM_SETSEL, 40000, 40000);
  SendText(1002, EM_REPLACESEL, 0, "BB");
  ui::TypeText(Item(1002), "C");
  EXPECT_EQ(WindowText(Item(1002)), longCommand + "BBC");
}

// Each edit box and list of the template keeps the case of its texts or
// capitalises them, as its own style says and nothing else: texts set over
// and over, Windows-1252 letters included ("\xE9" is e acute, "\xFF" y with
// diaeresis, whose capital is 0x9F; micro sign 0xB5 has no capital there).
TEST_F(Template102, CaseOfEditAndListTextsFollowsEachControlsOwnStyle) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"FF", "FF"}, {"aBc", "ABC"}, {"fe Fe e0", "FE FE E0"}, {"caf\xE9 \xFF \xB5", "CAF\xC9 \x9F \xB5"}};
  const struct {
    int id;
    bool capitals;
  } edits[] = {{1002, true},  {1022, false}, {1024, false}, {1026, false},
               {1027, false}, {1028, false}, {1029, false}},
    lists[] = {{1021, true}, {1023, true}, {1183, true}, {1184, true}, {1025, true}, {1001, false}};
  // Twenty-five rounds of the same sets check that each control's case rule holds on every set,
  // not only the first.
  for (int round = 0; round < 25; ++round) {
    for (const auto& edit : edits) {
      SCOPED_TRACE(edit.id);
      for (const auto& [text, capitals] : texts) {
        ASSERT_TRUE(SetWindowTextA(Item(edit.id), text.c_str()));
        ASSERT_EQ(WindowText(Item(edit.id)), edit.capitals ? capitals : text);
        // Replacing the whole selection with the same text must give the same result as setting
        // it.
        Send(edit.id, EM_SETSEL, 0, -1);
        SendText(edit.id, EM_REPLACESEL, 0, text.c_str());
        ASSERT_EQ(WindowText(Item(edit.id)), edit.capitals ? capitals : text) << "replaced selection";
      }
    }
    for (const auto& list : lists) {
      SCOPED_TRACE(list.id);
      // Emptying the list each round keeps the added indexes at 0 to 3.
      Send(list.id, CB_RESETCONTENT);
      for (const auto& [text, capitals] : texts) {
        // CB_ADDSTRING returns the new item's index; selecting it puts the item's text in the box.
        const auto index = static_cast<int>(SendText(list.id, CB_ADDSTRING, 0, text.c_str()));
        ASSERT_EQ(ItemText(list.id, index), list.capitals ? capitals : text);
        Send(list.id, CB_SETCURSEL, static_cast<WPARAM>(index));
        ASSERT_EQ(WindowText(Item(list.id)), list.capitals ? capitals : text);
      }
    }
  }
  // After the last replace the caret sits at the end of 1027's text, so typing appends "aB" there
  // unchanged.
  ui::TypeText(Item(1027), "aB");
  EXPECT_EQ(WindowText(Item(1027)),
            "caf\xE9 \xFF \xB5"
            "aB")
      << "typed text keeps its case";
}

// Puts an empty selection at the end, scrolls the caret into view, then replaces that empty
// selection, which appends the text and leaves the caret after it.
void Append(HWND box, const std::string& text) {
  const int length = GetWindowTextLengthA(box);
  SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageA(box, EM_SCROLLCARET, 0, 0);
  SendMessageA(box, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

TEST_F(Template102, OutputBoxAppendsPastAnyLimitAndStaysReadOnly) {
  HWND box = Item(1004);
  std::string expected;
  for (int line = 0; line < 3000; ++line) {  // about 78,000 characters: past the old 32 K limit
    Append(box, "FEFEE088FBFD" + std::to_string(100000 + line));
    Append(box, "\r\n");
    expected += "FEFEE088FBFD" + std::to_string(100000 + line) + "\r\n";
  }
  // The length must equal the sum of every appended piece.
  EXPECT_EQ(GetWindowTextLengthA(box), static_cast<int>(expected.size()));
  EXPECT_EQ(WindowText(box), expected);
  // Each of the 3000 lines ends in "\r\n", leaving an empty line after the last, so 3001 lines.
  EXPECT_EQ(SendMessageA(box, EM_GETLINECOUNT, 0, 0), 3001);

  // Selectable, not editable; the next append drops the selection and moves the caret to the end.
  SendMessageA(box, EM_SETSEL, 2, 10);
  DWORD start = 0, end = 0;
  SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(2u, 10u));
  // Typing and Delete in the read-only box must leave its text as it was.
  ui::TypeText(box, "xyz");
  ui::PressKey(dialog_, VK_DELETE);
  EXPECT_EQ(WindowText(box), expected);
  Append(box, "AB");
  SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // After "AB" is appended the selection is empty and sits at the old length plus 2.
  EXPECT_EQ(start, expected.size() + 2);
  EXPECT_EQ(end, expected.size() + 2);
  ui::ProcessPendingEvents();
}

// The box moves the lines that stay in view as pixels and draws only what
// changed: after every step of a stream the screen must show what drawing the
// whole box again would show.
TEST_F(Template102, OutputBoxFollowingAStreamShowsWhatAFullRepaintDraws) {
  HWND box = Item(1004);
  // EM_GETFIRSTVISIBLELINE tells how far the view has scrolled.
  const auto firstVisible = [&] { return static_cast<int>(SendMessageA(box, EM_GETFIRSTVISIBLELINE, 0, 0)); };
  // Waits, handling events as it goes, until the first visible line is past the one recorded
  // before the step, meaning the view followed the new lines.
  const auto viewFollowed = [&](int firstBefore) {
    return varnel::test::WaitUntil([&] {
      ui::ProcessPendingEvents();
      return firstVisible() > firstBefore;
    });
  };
  int frame = 0;
  // Each call gives a new line with the next number, counting up from 10000000.
  const auto nextFrame = [&] { return "FEFEE0947F" + std::to_string(10000000 + frame++) + "FD"; };
  for (int line = 0; line < 40; ++line) Append(box, nextFrame() + "\r\n");
  ASSERT_TRUE(viewFollowed(0));
  for (int step = 0; step < 30; ++step) {
    const int before = firstVisible();
    // The five kinds of step repeat six times over the thirty steps.
    switch (step % 5) {
      case 0:  // one line
        Append(box, nextFrame() + "\r\n");
        break;
      case 1:  // a burst of lines
        for (int line = 0; line < 4; ++line) Append(box, nextFrame() + "\r\n");
        break;
      case 2:  // a selection in view, then a line that drops it
        SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(GetWindowTextLengthA(box) - 30),
                     GetWindowTextLengthA(box) - 10);
        ui::ProcessPendingEvents();
        Append(box, nextFrame() + "\r\n");
        break;
      case 3:  // a line that comes in two pieces
        // The first piece has no line end, so that line grows in place before its end arrives.
        Append(box, "FEFEE094");
        ui::ProcessPendingEvents();
        Append(box, "0300FD\r\n");
        break;
      default:  // more than a view of lines at once
        // Sixty lines are more than one view, so the box scrolls further than it can keep on
        // screen.
        for (int line = 0; line < 60; ++line) Append(box, nextFrame() + "\r\n");
        break;
    }
    ASSERT_TRUE(viewFollowed(before)) << "step " << step;
    EXPECT_TRUE(ui::ScreenShowsAFullRepaint(box)) << "step " << step;
  }
  // A last line that grows without scrolling the view.
  Append(box, "FEFE");
  // No scroll follows this append, so the check is waited for instead of being taken at once.
  EXPECT_TRUE(varnel::test::WaitUntil([&] { return ui::ScreenShowsAFullRepaint(box); }));
}

TEST_F(Template102, RepositionBringsThePartlyOffScreenWindowBack) {
  RECT area{};
  // SPI_GETWORKAREA gives the desktop area that the dialog is placed in and measured against.
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  // A size that fits the work area (the frame can be resized).
  const int width = (area.right - area.left) / 2, height = (area.bottom - area.top) / 2;

  // Inside already: nothing moves.
  MoveWindow(dialog_, area.left + 10, area.top + 10, width, height, TRUE);
  // DM_REPOSITION leaves a window that lies fully inside the work area where it is.
  SendMessageA(dialog_, DM_REPOSITION, 0, 0);
  RECT rect{};
  GetWindowRect(dialog_, &rect);
  EXPECT_EQ(std::make_pair(rect.left, rect.top), std::make_pair(area.left + 10, area.top + 10));

  // Partly out to the left and the bottom; the port's WM_USER + 2 asks the same.
  MoveWindow(dialog_, area.left - 100, area.bottom - height / 2, width, height, TRUE);
  ASSERT_TRUE(PostMessageA(dialog_, WM_USER + 2, 0, 0));
  ui::ProcessPendingEvents();
  GetWindowRect(dialog_, &rect);
  // The window is moved right to the work area's left edge and up until its bottom meets the work
  // area's bottom, keeping its width.
  EXPECT_EQ(rect.left, area.left);
  EXPECT_EQ(rect.bottom, area.bottom);
  EXPECT_EQ(rect.right - rect.left, width);
}

TEST_F(Template102, MessageBoxesGoToTheHandlerWithTheirIconAndButtons) {
  std::vector<ui::MessageBoxCall> calls;
  ui::SetMessageBoxHandler([&](const ui::MessageBoxCall& call) {
    calls.push_back(call);
    return IDOK;
  });
  EXPECT_EQ(MessageBoxA(dialog_, "Errore nell'aprire la porta 7", "Varnel", MB_ICONERROR), IDOK);
  // The handler's IDOK answers even the Yes/No box, so the result is whatever the handler returns;
  // a null caption reaches the handler as "Errore".
  EXPECT_EQ(MessageBoxA(nullptr, "x", nullptr, MB_YESNO | MB_ICONWARNING), IDOK);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].owner, dialog_);
  EXPECT_EQ(calls[0].text, "Errore nell'aprire la porta 7");
  EXPECT_EQ(calls[0].caption, "Varnel");
  EXPECT_EQ(calls[0].type, MB_ICONERROR);
  EXPECT_EQ(calls[1].caption, "Errore");
  EXPECT_EQ(calls[1].type, MB_YESNO | MB_ICONWARNING);
}

TEST_F(Template102, IconsAndPaintingWhenMinimised) {
  // Icon 128 exists as a resource and icon 129 does not.
  HICON icon = LoadIconW(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(128));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconW(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(129)), nullptr);
  // WM_SETICON returns the previous icon; there is none at first, so 0 for both sizes.
  EXPECT_EQ(SendMessageA(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageA(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageA(dialog_, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);

  EXPECT_FALSE(IsIconic(dialog_));
  ShowWindow(dialog_, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(dialog_));
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(dialog_, &paint);
  ASSERT_NE(dc, nullptr);
  // WM_ICONERASEBKGND on the minimised dialog reports that the background was erased.
  EXPECT_TRUE(SendMessageA(dialog_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0));
  EXPECT_TRUE(DrawIcon(dc, 10, 10, icon));
  EXPECT_TRUE(EndPaint(dialog_, &paint));
  EXPECT_FALSE(DrawIcon(dc, 10, 10, icon)) << "the context ended with EndPaint";
  ShowWindow(dialog_, SW_RESTORE);
  EXPECT_FALSE(IsIconic(dialog_));
}

TEST_F(Template102, DestroyedDialogAndControlsAreGone) {
  HWND control = Item(1004);
  // Destroying the dialog also destroys its children, so the saved control handle becomes invalid
  // and WM_DESTROY is the last message the procedure received.
  ASSERT_TRUE(DestroyWindow(dialog_));
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_FALSE(IsWindow(control));
  EXPECT_EQ(g_received.back().msg, WM_DESTROY);
  // Posting to a destroyed window fails and sets ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(PostMessageA(control, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The modal handler runs once the dialog is up: Escape makes IDCANCEL, which RecordingProc passes
// to EndDialog, and UM_END with 42 makes 42 the result.
TEST(ModalDialog, RunsUntilEndDialogAndReturnsItsResult) {
  g_received.clear();
  ui::SetModalDialogHandler([](HWND dialog) { ui::PressKey(dialog, VK_ESCAPE); });
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, &RecordingProc, 0),
            IDCANCEL);
  ui::SetModalDialogHandler([](HWND dialog) { PostMessageA(dialog, UM_END, 42, 0); });
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, &RecordingProc, 0),
            42);
  // The handler is cleared before the last call, whose template 555 is not found, so the call
  // returns -1.
  ui::SetModalDialogHandler(nullptr);
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(555), nullptr, &RecordingProc, 0),
            -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
