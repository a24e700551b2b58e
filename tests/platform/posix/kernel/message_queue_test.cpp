/*
 * Tests the platform's per-thread message queues and window registry through the Win32 message
 * calls. RecordingWindow logs each message with the thread that handled it and answers twice the
 * wParam, so results can be checked against what was sent. TestWindow registers one on the test's
 * thread and unregisters it at scope end. WindowThread runs one on a thread of its own that pumps
 * until it reads kStop. The tests cover posting order, cross-thread wakeups, the post quota,
 * WM_QUIT, filters, destruction, sends across threads and the wake hook.
 */
#include "kernel/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// One handled message as the window saw it; the defaulted == lets tests compare whole entries.
struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD threadId;
  bool operator==(const Received&) const = default;
};

class RecordingWindow : public posix::WindowObject {
 public:
  // Runs on whatever thread dispatches. The mutex guards the log because WindowThread's window
  // logs on its own thread while the test reads it.
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard lock(mutex_);
    received_.push_back({hwnd, message, wParam, lParam, GetCurrentThreadId()});
    // Twice the wParam: a send with wParam 21 returns 42.
    return static_cast<LRESULT>(wParam * 2);
  }
  void OnDestroy() override { destroyed_ = true; }

  // Returns a copy taken under the lock, so callers read it without holding the mutex.
  std::vector<Received> Log() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> messages;
    for (const auto& r : Log()) messages.push_back(r.message);
    return messages;
  }
  bool destroyed() const { return destroyed_; }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<bool> destroyed_{false};
};

// A window registered on the calling thread, retired at the end of the test.
struct TestWindow {
  // Members initialize in declaration order, so object exists before hwnd registers it.
  std::shared_ptr<RecordingWindow> object = std::make_shared<RecordingWindow>();
  HWND hwnd = posix::RegisterWindow(object);
  ~TestWindow() { posix::UnregisterWindow(hwnd); }
};

// Drains the calling thread's queue without blocking, dispatching each message.
void DispatchAll() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// A window that belongs to another thread, which serves its queue until told to stop.
class WindowThread {
 public:
  static constexpr UINT kStop = WM_USER + 99;

  WindowThread() {
    // Registration happens on the new thread, which makes that thread the window's owner. hwnd_ is
    // atomic because the constructor polls it from the test thread.
    thread_ = std::thread([this] {
      object_ = std::make_shared<RecordingWindow>();
      HWND hwnd = posix::RegisterWindow(object_);
      hwnd_ = hwnd;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != kStop) DispatchMessageA(&msg);
      // Destroyed here because only the owner thread may destroy its window.
      DestroyWindow(hwnd);
    });
    EXPECT_TRUE(WaitUntil([this] { return hwnd_.load() != nullptr; }));
  }
  ~WindowThread() {
    PostMessageA(hwnd_, kStop, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  RecordingWindow& object() { return *object_; }

 private:
  std::shared_ptr<RecordingWindow> object_;
  std::atomic<HWND> hwnd_{nullptr};
  std::thread thread_;
};

TEST(MessageQueue, PostedMessagesArriveInOrder) {
  TestWindow window;
  for (UINT i = 0; i < 5; ++i)
    ASSERT_TRUE(PostMessageA(window.hwnd, WM_USER + i, i, -static_cast<LPARAM>(i)));
  for (UINT i = 0; i < 5; ++i) {
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, window.hwnd);
    EXPECT_EQ(msg.message, WM_USER + i);
    EXPECT_EQ(msg.wParam, i);
    EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(i));
    EXPECT_EQ(DispatchMessageA(&msg), static_cast<LRESULT>(i * 2));
  }
  EXPECT_EQ(window.object->Log().size(), 5u);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, PostFromAnotherThreadWakesABlockedGetMessage) {
  TestWindow window;
  // The post may land before or after GetMessageA starts blocking; either way the message is
  // returned.
  std::thread poster([&] { PostMessageA(window.hwnd, WM_USER + 1, 11, 0); });
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 11u);
  poster.join();
}

// A flood into a thread that does not keep up is refused past 10,000 waiting
// messages, and the queue takes posts again once it was served.
TEST(MessageQueue, PostsPastTheQuotaFailUntilTheQueueIsServed) {
  TestWindow window;
  constexpr int kQuota = 10'000;
  for (int i = 0; i < kQuota; ++i) ASSERT_TRUE(PostMessageA(window.hwnd, WM_USER, i, 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(window.hwnd, WM_USER, kQuota, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // A thread message with a null hwnd goes into the same full queue and is refused as well.
  EXPECT_FALSE(PostMessageA(nullptr, WM_USER, kQuota, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

  // Serving the queue frees room again, and all 10,000 earlier posts were kept and delivered.
  DispatchAll();
  EXPECT_EQ(window.object->Log().size(), static_cast<std::size_t>(kQuota));
  EXPECT_TRUE(PostMessageA(window.hwnd, WM_USER, 0, 0));
  DispatchAll();
}

TEST(MessageQueue, QuitComesAfterThePostedMessages) {
  TestWindow window;
  PostMessageA(window.hwnd, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER);
  // FALSE marks WM_QUIT, which comes only after the earlier post and carries PostQuitMessage's
  // code in wParam.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, FiltersAndNoRemove) {
  TestWindow first;
  TestWindow second;
  PostMessageA(first.hwnd, WM_USER + 1, 0, 0);
  PostMessageA(second.hwnd, WM_USER + 2, 0, 0);
  PostMessageA(nullptr, WM_USER + 3, 0, 0);  // a message for the thread itself

  MSG msg;
  // PM_NOREMOVE leaves the message queued, so a later filtered peek can still remove it.
  ASSERT_TRUE(PeekMessageA(&msg, second.hwnd, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  // An hwnd of -1 selects only messages posted with a null hwnd.
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 3);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, second.hwnd);
  PostQuitMessage(0);
  ASSERT_TRUE(
      PeekMessageA(&msg, second.hwnd, WM_USER + 10, WM_USER + 20, PM_REMOVE));  // quit ignores filters
  EXPECT_EQ(msg.message, WM_QUIT);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, first.hwnd);
}

TEST(MessageQueue, GetMessageWithAFilterWaitsForAMatchingMessage) {
  TestWindow window;
  PostMessageA(window.hwnd, WM_USER + 1, 0, 0);
  std::thread poster([&] { PostMessageA(window.hwnd, WM_USER + 2, 0, 0); });
  MSG msg;
  // WM_USER + 1 is already queued but falls outside the range. The call therefore blocks until the
  // poster's WM_USER + 2 arrives, and WM_USER + 1 stays in place.
  ASSERT_EQ(GetMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 2);
  poster.join();
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
}

TEST(MessageQueue, DestroyedWindowGetsNothingMore) {
  TestWindow window;
  PostMessageA(window.hwnd, WM_USER, 0, 0);
  ASSERT_TRUE(IsWindow(window.hwnd));
  // DestroyWindow delivers WM_DESTROY and OnDestroy before it returns. The WM_USER posted earlier
  // is never delivered.
  ASSERT_TRUE(DestroyWindow(window.hwnd));
  EXPECT_TRUE(window.object->destroyed());
  EXPECT_EQ(window.object->Messages(), std::vector<UINT>{WM_DESTROY});
  EXPECT_FALSE(IsWindow(window.hwnd));
  EXPECT_EQ(posix::LookupWindow(window.hwnd), nullptr);

  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // the message queued before is dropped
  for (HWND dead : {window.hwnd, reinterpret_cast<HWND>(0x1234)}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(dead, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SendMessageA(dead, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(dead));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST(MessageQueue, WindowOfAnEndedThreadIsGone) {
  HWND hwnd = nullptr;
  // The registering thread ends here, and its window goes with it.
  std::thread([&] { hwnd = posix::RegisterWindow(std::make_shared<RecordingWindow>()); }).join();
  EXPECT_FALSE(IsWindow(hwnd));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
  posix::UnregisterWindow(hwnd);
}

TEST(MessageQueue, OnlyTheOwnerMayDestroyAWindow) {
  WindowThread other;
  SetLastError(0);
  // Called from the test thread rather than the owner, so it is refused and the window survives.
  EXPECT_FALSE(DestroyWindow(other.hwnd()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(other.hwnd()));
}

TEST(MessageQueue, SendOnTheOwnerThreadCallsTheWindowDirectly) {
  TestWindow window;
  // On the owner thread the message is handled directly, with no message loop, and returns 21 * 2.
  EXPECT_EQ(SendMessageA(window.hwnd, WM_USER + 5, 21, 0), 42);
  ASSERT_EQ(window.object->Log().size(), 1u);
  EXPECT_EQ(window.object->Log()[0].threadId, GetCurrentThreadId());
}

TEST(MessageQueue, SendFromAnotherThreadWaitsForTheOwner) {
  WindowThread other;
  // The test thread blocks until the owner's loop handles the message and returns 50 * 2.
  EXPECT_EQ(SendMessageA(other.hwnd(), WM_USER + 5, 50, 0), 100);
  // Handled before SendMessageA returned, and on the owner's thread.
  const auto received = other.object().Log();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, WM_USER + 5);
  EXPECT_NE(received[0].threadId, GetCurrentThreadId());
}

// The window thread, while handling a call sent to it, sends to a window of
// the waiting thread: the waiting thread handles that call meanwhile.
TEST(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
  TestWindow mine;
  // Relay forwards WM_USER by sending wParam + 1 to the test thread's window, and adds 1 to that
  // window's answer.
  class Relay : public posix::WindowObject {
   public:
    explicit Relay(HWND target) : target_(target) {}
    LRESULT HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
      return message == WM_USER ? SendMessageA(target_, WM_USER + 1, wParam + 1, 0) + 1 : 0;
    }

   private:
    HWND target_;
  };
  std::atomic<HWND> relay{nullptr};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    relay = posix::RegisterWindow(std::make_shared<Relay>(mine.hwnd));
    MSG msg;
    while (!stop && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    posix::UnregisterWindow(relay);
  });
  ASSERT_TRUE(WaitUntil([&] { return relay.load() != nullptr; }));
  // The test thread, blocked in this send, must itself handle the relay's nested send to mine;
  // otherwise each thread would wait on the other.
  EXPECT_EQ(SendMessageA(relay, WM_USER, 4, 0), 11);  // (4 + 1) * 2 + 1
  stop = true;
  PostMessageA(relay, WM_NULL, 0, 0);
  owner.join();
}

TEST(MessageQueue, SenderIsReleasedWhenTheOwnerThreadEnds) {
  std::atomic<HWND> hwnd{nullptr};
  auto release = MakeEvent(true);
  std::thread owner([&] {
    hwnd = posix::RegisterWindow(std::make_shared<RecordingWindow>());
    WaitForSingleObject(release.get(), kHangBoundMs);  // never reads its queue
  });
  ASSERT_TRUE(WaitUntil([&] { return hwnd.load() != nullptr; }));
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    // The owner never reads its queue, so this send can only return once the owner thread ends.
    SendMessageA(hwnd, WM_USER, 1, 0);
    returned = true;
  });
  SetEvent(release.get());
  owner.join();
  sender.join();
  EXPECT_TRUE(returned.load());
  posix::UnregisterWindow(hwnd);
}

TEST(MessageQueue, WakeHookRunsAfterEachArrival) {
  TestWindow window;
  auto woken = MakeEvent(false);
  std::atomic<int> calls{0};
  // The hook runs on each arrival; here the arrival is a post made from another thread into this
  // thread's queue.
  posix::SetMessageQueueWakeHook([&] {
    ++calls;
    SetEvent(woken.get());
  });
  std::thread([&] { PostMessageA(window.hwnd, WM_USER, 0, 0); }).join();
  ASSERT_EQ(WaitForSingleObject(woken.get(), kHangBoundMs), WAIT_OBJECT_0);
  MSG msg;
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // queued before the hook ran
  EXPECT_EQ(calls.load(), 1);

  // With the hook cleared, a post still queues but calls nothing. DispatchAll then empties the
  // queue.
  posix::SetMessageQueueWakeHook(nullptr);
  PostMessageA(window.hwnd, WM_USER, 0, 0);
  EXPECT_EQ(calls.load(), 1);
  DispatchAll();
}

TEST(MessageQueue, BadArguments) {
  SetLastError(0);
  // A null MSG pointer gives -1, the error return, which is distinct from WM_QUIT's 0.
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessageA(nullptr), 0);
  EXPECT_FALSE(IsWindow(nullptr));
}

}  // namespace
}  // namespace varnel::test
