// Message-only windows: no picture, only a procedure that gets the thread's
// posted and sent messages and its timers, until DestroyWindow.
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
};
std::vector<Received> g_received;

// Answers WM_USER + 1 with 42, so SendMessageA's return shows this procedure handled it. Every
// other message goes to DefWindowProcA.
LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_received.push_back({message, wParam});
  return message == WM_USER + 1 ? 42 : DefWindowProcA(window, message, wParam, lParam);
}

std::size_t CountOf(UINT message) {
  std::size_t count = 0;
  for (const Received& r : g_received) count += r.message == message;
  return count;
}

class MessageWindow : public ::testing::Test {
 protected:
  // Registers the class once for the whole suite; SetUp only clears the record.
  static void SetUpTestSuite() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &Record;
    windowClass.lpszClassName = "MessageWindowTest";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
  }
  void SetUp() override { g_received.clear(); }
};

TEST_F(MessageWindow, GetsPostedAndSentMessagesAndTimersUntilDestroyed) {
  // Uses a lowercase name for a class registered in mixed case. HWND_MESSAGE as the parent asks
  // for the message-only form.
  const HWND window =
      CreateWindowExA(0, "messagewindowtest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr) << "class names are compared without case";
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 42);
  EXPECT_TRUE(PostMessageA(window, WM_USER + 2, 5, 0));
  EXPECT_EQ(SetTimer(window, 3, 10, nullptr), 3u);
  // The posted message and the timers arrive only while events are processed, so every poll drains
  // them.
  EXPECT_TRUE(varnel::test::WaitUntil([] {
    ui::ProcessPendingEvents();
    return CountOf(WM_USER + 2) == 1 && CountOf(WM_TIMER) >= 2;
  }));

  // DestroyWindow delivers exactly one WM_DESTROY. Afterwards the handle is dead, so timer and
  // post calls on it fail.
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(CountOf(WM_DESTROY), 1u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(KillTimer(window, 3)) << "the window took its timer with it";
  EXPECT_FALSE(PostMessageA(window, WM_USER + 2, 0, 0));
}

TEST_F(MessageWindow, OnlyTheMessageOnlyFormOfAKnownClassIsMade) {
  WNDCLASSA again{};
  again.lpfnWndProc = &Record;
  again.lpszClassName = "MESSAGEWINDOWTEST";
  // The same name in a different case is refused as already registered.
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  // Without HWND_MESSAGE as the parent, creation fails even for a known class.
  EXPECT_EQ(CreateWindowExA(0, "MessageWindowTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

}  // namespace
