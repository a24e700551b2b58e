// A thread suspended while it loops over a platform call never holds the
// call's lock: the same call on the same object from another thread goes
// through while the first one is stopped, as on Windows, where a thread never
// stops inside a call's kernel part.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../comm/pty_pair.h"
#include "kernel_test_util.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// Enough stops for a thread that spends most of its loop inside the call to be
// caught there many times over.
constexpr int kSuspensions = 200;

void ExpectCallGoesThroughWhileALooperIsSuspended(const std::function<void()>& call) {
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  auto looper = StartThread([&] {
    while (!stop) {
      call();
      ++rounds;
    }
    return DWORD{0};
  });
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() > 0; }));
  for (int i = 0; i < kSuspensions; ++i) {
    ASSERT_EQ(SuspendThread(looper.get()), 0u);
    std::atomic<bool> done{false};
    std::thread other([&] {
      call();
      done = true;
    });
    const bool wentThrough = WaitUntil([&] { return done.load(); });
    ASSERT_EQ(ResumeThread(looper.get()), 1u);  // also lets a blocked call end, so the test ends
    other.join();
    ASSERT_TRUE(wentThrough) << "the call waited for the suspended thread (suspension " << i << ")";
  }
  stop = true;
  EXPECT_EQ(WaitForSingleObject(looper.get(), kHangBoundMs), WAIT_OBJECT_0);
}

TEST(SuspendedCaller, ClearCommErrorOnTheSamePort) {
  PtyPair pty;
  UniqueHandle port(pty.Open());
  ASSERT_NE(port.get(), INVALID_HANDLE_VALUE);
  ExpectCallGoesThroughWhileALooperIsSuspended([&] {
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(port.get(), &errors, &status);
  });
}

TEST(SuspendedCaller, UserRegistryReadOfTheSameKey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ostrel\\SuspendedCaller", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD value = 7;
  ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  ExpectCallGoesThroughWhileALooperIsSuspended([&] {
    DWORD read = 0;
    DWORD size = sizeof read;
    RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size);
  });
  RegCloseKey(key);
}

TEST(SuspendedCaller, MachineRegistryOpen) {
  ExpectCallGoesThroughWhileALooperIsSuspended([] {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      RegCloseKey(key);
    }
  });
}

TEST(SuspendedCaller, GetVersionEx) {
  ExpectCallGoesThroughWhileALooperIsSuspended([] {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);
  });
}

}  // namespace
}  // namespace varnel::test
