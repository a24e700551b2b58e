// The modem-line watcher: one call per change the driver reports, an end as
// soon as the device is let go even in the middle of a wait, and no spinning
// on a device that has no modem-line interrupts. A pipe stands in for the
// driver's wait: a read blocks like TIOCMIWAIT and is interrupted alike.
#include "comm/modem_line_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pty_pair.h"
#include "test_support.h"

namespace varnel::test {
namespace {

class DriverStandIn {
 public:
  DriverStandIn() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~DriverStandIn() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Blocks until ReportChange; 0 then, or -1 with errno.
  posix::ModemLineWatcher::Wait Wait() {
    return [this] {
      ++waits;
      char change;
      return ::read(fds_[0], &change, 1) == 1 ? 0 : -1;
    };
  }
  void ReportChange() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }

  std::atomic<int> waits{0};

 private:
  int fds_[2] = {-1, -1};
};

TEST(ModemLineWatcher, SaysSoOnceForEachChangeTheDriverReports) {
  DriverStandIn driver;
  std::atomic<int> changes{0};
  posix::ModemLineWatcher watcher(driver.Wait(), [&] { ++changes; });
  for (int i = 1; i <= 3; ++i) {
    driver.ReportChange();
    EXPECT_TRUE(WaitUntil([&] { return changes.load() == i; })) << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return driver.waits.load() == 4; }));  // waiting again
  EXPECT_EQ(changes.load(), 3);
}

TEST(ModemLineWatcher, EndsInTheMiddleOfAWait) {
  DriverStandIn driver;
  std::atomic<int> changes{0};
  {
    posix::ModemLineWatcher watcher(driver.Wait(), [&] { ++changes; });
    ASSERT_TRUE(WaitUntil([&] { return driver.waits.load() == 1; }));
  }  // returns only once the thread has ended
  EXPECT_EQ(changes.load(), 0);
}

TEST(ModemLineWatcher, AWaitTheDeviceRefusesEndsTheWatchAtOnce) {
  std::atomic<int> waits{0};
  std::atomic<int> changes{0};
  {
    posix::ModemLineWatcher watcher(
        [&] {
          ++waits;
          errno = ENOTTY;
          return -1;
        },
        [&] { ++changes; });
    ASSERT_TRUE(WaitUntil([&] { return waits.load() > 0; }));
  }
  // A watcher that went on would have asked again and again until it ended.
  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(changes.load(), 0);
}

// A pseudo-terminal has no modem lines: the driver refuses the wait itself.
TEST(ModemLineWatcher, APseudoTerminalRefusesTheWait) {
  PtyPair pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  std::atomic<int> result{1};
  std::atomic<int> error{0};
  {
    posix::ModemLineWatcher watcher(
        [&] {
          const int r = ::ioctl(slave, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
          error = errno;
          result = r;
          return r;
        },
        [] {});
    EXPECT_TRUE(WaitUntil([&] { return result.load() != 1; }));
  }
  EXPECT_EQ(result.load(), -1);
  EXPECT_NE(error.load(), EINTR);
  ::close(slave);
}

}  // namespace
}  // namespace varnel::test
