// The monitor's template (103) built by the dialog manager, headless: its
// list box's messages and the user's clicks, window timers and WM_SIZE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

namespace {

// MONITOR_TEMPLATE is the template id passed to CreateDialogParamA. LOG is the list box's control
// id inside it, which GetDlgItem looks up on every Send.
constexpr int MONITOR_TEMPLATE = 103;
constexpr int LOG = 1101;

// One record per message the dialog procedure saw, in arrival order. lParam is kept so that
// WM_SIZE's packed client size can be checked.
struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// RecordingProc and CountOf share this vector. SetUp clears it, so each test counts only its own
// messages.
std::vector<Received> g_received;

// Records every message and returns nonzero only for WM_INITDIALOG, so every other message counts
// as unhandled by the dialog procedure.
INT_PTR CALLBACK RecordingProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_received.push_back({msg, wParam, lParam});
  return msg == WM_INITDIALOG;
}

// Counts recorded messages whose msg and wParam both match. For WM_COMMAND the wParam packs the
// control id and the notification code; for WM_TIMER it is the timer id.
std::size_t CountOf(UINT msg, WPARAM wParam) {
  std::size_t count = 0;
  for (const Received& r : g_received) count += r.msg == msg && r.wParam == wParam;
  return count;
}

class MonitorTemplate : public ::testing::Test {
 protected:
  // Drains pending events after showing, so the controls exist and are laid out before any test
  // step. If the ASSERT fails, SetUp returns early and dialog_ stays null.
  void SetUp() override {
    g_received.clear();
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(MONITOR_TEMPLATE), nullptr,
                                 &RecordingProc, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    ui::ProcessPendingEvents();
  }
  // The IsWindow guard matters because the timer test destroys the dialog itself, so a second
  // DestroyWindow is skipped.
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    ui::ProcessPendingEvents();
  }
  // Looks the list box up by LOG on every call, so the helpers need no cached child handle.
  LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendMessageA(GetDlgItem(dialog_, LOG), msg, wParam, lParam);
  }
  LRESULT Add(const char* text) const { return Send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
  // LB_GETTEXT copies into a 256-byte buffer, and the items in these tests are far shorter. An
  // out-of-range index yields "<err>", so one EXPECT can compare either an error or a text.
  std::string ItemText(int index) const {
    char text[256] = {};
    return Send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)) == LB_ERR ? "<err>"
                                                                                                  : text;
  }
  // Reads in two steps: LB_GETSELCOUNT sizes the vector, then LB_GETSELITEMS fills it and its
  // return trims it to the count written. For example, with items 1 and 3 selected the count is 2
  // and the result is {1, 3}.
  std::vector<int> Selected() const {
    std::vector<int> items(static_cast<std::size_t>(Send(LB_GETSELCOUNT)));
    items.resize(
        static_cast<std::size_t>(Send(LB_GETSELITEMS, items.size(), reinterpret_cast<LPARAM>(items.data()))));
    return items;
  }
  // LBN_SELCHANGE arrives inside WM_COMMAND's wParam, which MAKELONG builds with the id in the low
  // word and the code in the high word.
  std::size_t SelectionChanges() const { return CountOf(WM_COMMAND, MAKELONG(LOG, LBN_SELCHANGE)); }

  HWND dialog_ = nullptr;
};

TEST_F(MonitorTemplate, ListItemsAreAddedInsertedDeletedAndReadBack) {
  EXPECT_EQ(Add("uno"), 0);
  EXPECT_EQ(Add("tre\tcolonna"), 1);
  // Inserting at 1 puts "due" between "uno" and "tre\tcolonna", which moves the latter to index 2.
  EXPECT_EQ(Send(LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("due")), 1);
  // Index -1 appends, giving index 3. The next insert, at 9, is past the end of four items and
  // fails.
  EXPECT_EQ(Send(LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("quattro")), 3);
  EXPECT_EQ(Send(LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("oltre")), LB_ERR);
  EXPECT_EQ(Send(LB_GETCOUNT), 4);
  EXPECT_EQ(ItemText(2), "tre\tcolonna");
  // The length is 11 because the tab counts as one character and the terminating NUL is excluded.
  EXPECT_EQ(Send(LB_GETTEXTLEN, 2), 11);
  EXPECT_EQ(ItemText(4), "<err>");
  EXPECT_EQ(Send(LB_GETTEXTLEN, 4), LB_ERR);
  // Deleting returns the remaining count, and every later item moves up one index.
  EXPECT_EQ(Send(LB_DELETESTRING, 0), 3);
  EXPECT_EQ(ItemText(0), "due");
  // Only three items are left, so index 3 is past the end.
  EXPECT_EQ(Send(LB_DELETESTRING, 3), LB_ERR);
  Send(LB_RESETCONTENT);
  EXPECT_EQ(Send(LB_GETCOUNT), 0);
}

TEST_F(MonitorTemplate, ClicksSelectAsAnExtendedListAndOnlyTheUsersAreNotified) {
  for (const char* text : {"a", "b", "c", "d", "e"}) Add(text);
  ui::ProcessPendingEvents();
  // TRUE with index -1 selects every item at once.
  Send(LB_SETSEL, TRUE, -1);
  EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3, 4}));
  Send(LB_SETSEL, FALSE, 2);
  EXPECT_EQ(Send(LB_GETSEL, 2), 0);
  // Selections made by the program through LB_SETSEL send no LBN_SELCHANGE to the dialog.
  EXPECT_EQ(SelectionChanges(), 0u) << "the program's own changes are not notified";

  // A plain click replaces the selection, Shift extends it from the anchor 1 to 3, and Control
  // toggles 2 off. Each click gives one notification, three in all.
  ui::ClickListItem(GetDlgItem(dialog_, LOG), 1);
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
  ui::ClickListItem(GetDlgItem(dialog_, LOG), 3, ui::kShift);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3}));
  ui::ClickListItem(GetDlgItem(dialog_, LOG), 2, ui::kControl);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  EXPECT_EQ(SelectionChanges(), 3u);

  // The oldest item goes: the selection stays with its items.
  Send(LB_DELETESTRING, 0);
  // Items 1 and 3 ("b" and "d") are selected; after item 0 is removed they sit at 0 and 2.
  EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
  EXPECT_EQ(ItemText(0), "b");
}

TEST_F(MonitorTemplate, TheTopItemFollowsTheEndAndKeepsItsItemWhenOlderOnesGo) {
  constexpr int ITEMS = 1000;
  for (int i = 0; i < ITEMS; ++i) Add(std::to_string(i).c_str());
  RECT client{};
  GetClientRect(GetDlgItem(dialog_, LOG), &client);
  // Counts only whole rows that fit the client height; for example, a 200-pixel client with
  // 16-pixel rows gives 12.
  const int rowsInView = static_cast<int>(client.bottom) / static_cast<int>(Send(LB_GETITEMHEIGHT));
  ASSERT_GT(rowsInView, 1);
  ASSERT_LT(rowsInView, ITEMS);
  // A top index past what fits is clamped so the view ends at the last item. The bounds allow one
  // row either way for a partly shown row.
  Send(LB_SETTOPINDEX, ITEMS - 1);  // as far as it goes: the last item at the bottom
  const auto top = static_cast<int>(Send(LB_GETTOPINDEX));
  EXPECT_GE(top, ITEMS - rowsInView - 1);
  EXPECT_LE(top, ITEMS - rowsInView + 1);
  // Removing an item above the view lowers the top index by one, so the same item stays on top.
  // Its text equals the old index because item i reads as i.
  Send(LB_DELETESTRING, 0);
  EXPECT_EQ(Send(LB_GETTOPINDEX), top - 1);
  EXPECT_EQ(ItemText(static_cast<int>(Send(LB_GETTOPINDEX))), std::to_string(top));
  // 999 items are left, so index 1000 is out of range.
  EXPECT_EQ(Send(LB_SETTOPINDEX, ITEMS), LB_ERR);
}

TEST_F(MonitorTemplate, RowsDrawEachColumnAtItsTabStopEachRowBelowTheOneBefore) {
  const int stops[] = {40, 90};
  // The stops are in dialog units; MapDialogRect converts each to pixels through the rect's right
  // edge, which the ink offsets are compared against.
  ASSERT_TRUE(Send(LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)));
  RECT stopPixels[2] = {{0, 0, stops[0], 0}, {0, 0, stops[1], 0}};
  for (RECT& stop : stopPixels) MapDialogRect(dialog_, &stop);
  const int rowHeight = static_cast<int>(Send(LB_GETITEMHEIGHT));

  // One W a time, in row k at column k: where its ink lands.
  const char* const rows[] = {"W", "\tW", "\t\tW"};
  RECT ink[3] = {};
  for (int k = 0; k < 3; ++k) {
    Send(LB_RESETCONTENT);
    // The k empty items above put the W in row k. Empty items draw no ink, so InkBounds covers
    // only the W.
    for (int empty = 0; empty < k; ++empty) Add("");
    Add(rows[k]);
    ink[k] = ui::InkBounds(GetDlgItem(dialog_, LOG));
    // Stops the test here, because the offset checks below would mean nothing without ink.
    ASSERT_LT(ink[k].left, ink[k].right) << "row " << k << " draws nothing";
    EXPECT_LE(ink[k].bottom - ink[k].top, rowHeight);
  }
  for (int k = 1; k < 3; ++k) {
    // Offsets are taken from row 0's ink, so the glyph's own left bearing cancels out. Column k
    // starts at tab stop k-1, and row k starts k row heights down.
    EXPECT_EQ(ink[k].left - ink[0].left, stopPixels[k - 1].right) << "column " << k;
    EXPECT_EQ(ink[k].top - ink[0].top, k * rowHeight) << "row " << k;
  }

  // Letters of the code page beyond ASCII are drawn too.
  Send(LB_RESETCONTENT);
  Add("\xE0\xE8\xF9");
  const RECT accented = ui::InkBounds(GetDlgItem(dialog_, LOG));
  EXPECT_LT(accented.left, accented.right);
}

TEST_F(MonitorTemplate, TimersTickUntilKilledOrTheWindowGoes) {
  constexpr UINT_PTR TIMER = 7;
  // With a window and a nonzero id, SetTimer returns that same id.
  EXPECT_EQ(SetTimer(dialog_, TIMER, 10, nullptr), TIMER);
  // WaitUntil only polls, so the lambda must drain events itself for WM_TIMER to reach the
  // procedure.
  EXPECT_TRUE(varnel::test::WaitUntil([&] {
    ui::ProcessPendingEvents();
    return CountOf(WM_TIMER, TIMER) >= 2;
  }));
  EXPECT_TRUE(KillTimer(dialog_, TIMER));
  // The id is already gone, so a second kill fails.
  EXPECT_FALSE(KillTimer(dialog_, TIMER));
  const std::size_t ticks = CountOf(WM_TIMER, TIMER);
  // A witness of the same period, set after the kill: by its third tick the
  // killed timer, had it lived on, would have ticked too.
  constexpr UINT_PTR WITNESS = 8;
  EXPECT_EQ(SetTimer(dialog_, WITNESS, 10, nullptr), WITNESS);
  EXPECT_TRUE(varnel::test::WaitUntil([&] {
    ui::ProcessPendingEvents();
    return CountOf(WM_TIMER, WITNESS) >= 3;
  }));
  // An unchanged count proves the killed timer did not tick again.
  EXPECT_EQ(CountOf(WM_TIMER, TIMER), ticks);
  EXPECT_TRUE(KillTimer(dialog_, WITNESS));

  EXPECT_EQ(SetTimer(dialog_, TIMER, 10, nullptr), TIMER);
  // Destroying the window removes its timers, so the later kill fails and SetTimer on the dead
  // handle returns 0.
  DestroyWindow(dialog_);
  EXPECT_FALSE(KillTimer(dialog_, TIMER)) << "the window took its timers with it";
  EXPECT_EQ(SetTimer(dialog_, TIMER, 10, nullptr), 0u);
}

TEST_F(MonitorTemplate, ResizingSendsTheNewClientSize) {
  RECT frame{};
  GetWindowRect(dialog_, &frame);
  // Grows the frame by 40 by 30 pixels without moving or restacking it. WM_SIZE carries the client
  // width in lParam's low word and the height in its high word.
  SetWindowPos(dialog_, HWND_TOP, 0, 0, frame.right - frame.left + 40, frame.bottom - frame.top + 30,
               SWP_NOMOVE | SWP_NOZORDER);
  ui::ProcessPendingEvents();
  RECT client{};
  GetClientRect(dialog_, &client);
  ASSERT_FALSE(g_received.empty());
  bool told = false;
  // Any recorded WM_SIZE that matches the final client rect passes, so earlier WM_SIZE messages
  // cannot fail the test.
  for (const Received& r : g_received)
    told |= r.msg == WM_SIZE && LOWORD(r.lParam) == client.right && HIWORD(r.lParam) == client.bottom;
  EXPECT_TRUE(told);
}

}  // namespace
