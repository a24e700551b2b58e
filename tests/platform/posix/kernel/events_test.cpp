/*
 * Tests the platform's events and waits through the Win32 calls. Manual-reset events stay
 * signalled until reset, while auto-reset events are consumed by the wait that takes them. A
 * wait-any picks the lowest signalled index, and a wait-all takes every object together or none.
 * The failure tests cover bad handles, malformed waits and named events, and a final test checks
 * that closing an event lowers the handle table's open count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/handle_table.h"
#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

TEST(Events, ManualResetStaysSignalledUntilReset) {
  // Manual reset, created unsignalled, so the first zero-timeout wait times out.
  auto event = MakeEvent(true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetIsTakenByOneWait) {
  // Auto reset, created signalled: the first zero-timeout wait takes the signal and the second
  // finds none.
  auto event = MakeEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, TimedWaitOnSilentEventTimesOut) {
  auto event = MakeEvent(true);
  EXPECT_EQ(WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
  // Passing the same handle twice is accepted in a wait-any; only wait-all refuses duplicates.
  HANDLE both[] = {event.get(), event.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), WAIT_TIMEOUT);
}

TEST(Events, LowestSignalledIndexWinsAndOnlyItIsTaken) {
  auto stop = MakeEvent(false);
  auto io = MakeEvent(false);
  auto send = MakeEvent(false);
  HANDLE handles[] = {stop.get(), io.get(), send.get()};
  SetEvent(send.get());
  SetEvent(io.get());
  // send and io are both set; io at index 1 is the lowest signalled, and only its signal is taken,
  // so the next wait finds send at index 2.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(send.get());
  SetEvent(stop.get());
  // stop at index 0 beats send at index 2, so even an INFINITE wait returns at once.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, INFINITE), WAIT_OBJECT_0);
}

TEST(Events, ManualResetEventsStaySignalledAfterWinning) {
  auto first = MakeEvent(true, true);
  auto second = MakeEvent(true, true);
  HANDLE handles[] = {first.get(), second.get()};
  // Both events are signalled, and winning does not reset first, so it wins again.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Events, WaitAllNeedsEveryObjectAndTakesThemTogether) {
  auto manual = MakeEvent(true, true);
  auto automatic = MakeEvent(false);
  HANDLE handles[] = {manual.get(), automatic.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);  // a failed wait-all takes nothing

  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, handles, TRUE, kHangBoundMs); });
  // Whether or not the waiter is already blocked, the wait-all completes once automatic is set. It
  // takes automatic's signal and leaves manual signalled.
  SetEvent(automatic.get());
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
}

TEST(Events, SetFromAnotherThreadWakesABlockedWait) {
  auto event = MakeEvent(true);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event.get(), INFINITE); });
  SetEvent(event.get());
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  auto event = MakeEvent(false);
  std::atomic<int> released{0};
  auto wait = [&] {
    if (WaitForSingleObject(event.get(), kHangBoundMs) == WAIT_OBJECT_0) ++released;
  };
  std::thread first(wait);
  std::thread second(wait);
  SetEvent(event.get());
  // Polling instead of joining, because only one of the two waiters can leave with this signal.
  ASSERT_TRUE(WaitUntil([&] { return released.load() == 1; }));
  // The one released waiter took the signal; the other can only leave with the next one.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(released.load(), 1);
  SetEvent(event.get());
  first.join();
  second.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(Events, BadHandlesFailWithInvalidHandle) {
  auto event = MakeEvent(true);
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // A null handle, the invalid-handle value, a closed handle and a value never handed out are all
  // treated as bad.
  for (HANDLE bad :
       {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x7777)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE mixed[] = {event.get(), bad};
    SetLastError(0);
    // One bad handle fails the whole wait at once, even though the timeout is INFINITE.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // SetEvent, ResetEvent and CloseHandle share one signature, so one loop checks all three on
    // each bad handle.
    for (auto call : {&SetEvent, &ResetEvent, &CloseHandle}) {
      SetLastError(0);
      EXPECT_FALSE(call(bad));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
  }
}

TEST(Events, MalformedWaitsFailWithInvalidParameter) {
  auto event = MakeEvent(true, true);
  HANDLE twice[] = {event.get(), event.get()};
  SetLastError(0);
  // A wait-all with the same handle twice is refused.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // Counts of zero and of one above MAXIMUM_WAIT_OBJECTS both fail, although the array passed
  // holds two handles.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Events, NamedEventsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\varnel"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Events, ClosingReleasesTheHandle) {
  // The test compares against the count taken first, since other handles may be open in the
  // process.
  const std::size_t before = posix::OpenHandleCount();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(posix::OpenHandleCount(), before + 1);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(posix::OpenHandleCount(), before);
}

}  // namespace
}  // namespace varnel::test
