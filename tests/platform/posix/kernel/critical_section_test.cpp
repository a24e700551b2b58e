/*
 * Tests the platform's critical sections. The fixture initializes one section per test and deletes
 * it afterwards. A helper probes from a fresh thread whether the section is free. The tests check
 * re-entry by the owner and exclusion between threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel_test_util.h"

namespace varnel::test {
namespace {

class CriticalSection : public ::testing::Test {
 protected:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() override { DeleteCriticalSection(&section_); }

  // The probe thread is joined before the result is read, and it leaves whatever it entered, so
  // the section's entry count is unchanged when this returns.
  bool OtherThreadCanEnter() {
    std::atomic<bool> entered{false};
    std::thread([&] {
      if (TryEnterCriticalSection(&section_)) {
        entered = true;
        LeaveCriticalSection(&section_);
      }
    }).join();
    return entered;
  }

  CRITICAL_SECTION section_;
};

TEST_F(CriticalSection, OwnerMayEnterAgainAndMustLeaveAsOften) {
  EnterCriticalSection(&section_);
  EnterCriticalSection(&section_);
  EXPECT_TRUE(TryEnterCriticalSection(&section_));
  LeaveCriticalSection(&section_);
  LeaveCriticalSection(&section_);
  // Three entries and two leaves: the section is still owned once, so the other thread is refused.
  EXPECT_FALSE(OtherThreadCanEnter());
  LeaveCriticalSection(&section_);
  EXPECT_TRUE(OtherThreadCanEnter());
}

TEST_F(CriticalSection, ExcludesOtherThreads) {
  long counter = 0;  // deliberately not atomic: the section alone guards it
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section_);
      ++counter;
      LeaveCriticalSection(&section_);
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace varnel::test
