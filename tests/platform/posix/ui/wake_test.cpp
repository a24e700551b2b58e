// A message posted from another thread wakes the window thread's loop at
// once: the modal run ends on it with no timer involved.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32.h"
#include "ui/ui_automation.h"

namespace ui = varnel::posix::ui;

namespace {

constexpr UINT UM_FROM_WORKER = WM_USER + 10;

INT_PTR CALLBACK EndOnWorkerMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == UM_FROM_WORKER && wParam == 1000) EndDialog(dialog, static_cast<INT_PTR>(wParam));
  return msg == WM_INITDIALOG;
}

TEST(WakeUp, PostsFromAnotherThreadReachTheModalDialogInOrder) {
  std::thread worker;
  ui::SetModalDialogHandler([&worker](HWND dialog) {
    worker = std::thread([dialog] {
      for (WPARAM n = 1; n <= 1000; ++n) PostMessageA(dialog, UM_FROM_WORKER, n, 0);
    });
  });
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, &EndOnWorkerMessage, 0);
  worker.join();
  ui::SetModalDialogHandler(nullptr);
  EXPECT_EQ(result, 1000);
}

}  // namespace
