#include "comm/modem_line_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

#include "kernel/reserved_signals.h"
#include "kernel/timed_semaphore.h"

namespace varnel::posix {
namespace {

// The handler of ModemWatchInterruptSignal does nothing and is installed
// without SA_RESTART, so the watcher's wait returns EINTR instead of starting again.
void OnInterruptSignal(int) {}

void InstallInterruptHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    sigaction(ModemWatchInterruptSignal(), &action, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

ModemLineWatcher::ModemLineWatcher(int fd, std::function<void()> changed)
    : ModemLineWatcher([fd] { return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG); },
                       std::move(changed)) {}

ModemLineWatcher::ModemLineWatcher(Wait wait, std::function<void()> changed)
    : wait_(std::move(wait)), changed_(std::move(changed)) {
  InstallInterruptHandler();
  sem_init(&ended_, 0, 0);
  thread_ = std::thread([this] { Run(); });
}

ModemLineWatcher::~ModemLineWatcher() {
  stopping_ = true;
  // A signal that comes just before the thread enters its wait is lost, so
  // it is sent again until the thread has ended (within microseconds).
  for (;;) {
    pthread_kill(thread_.native_handle(), ModemWatchInterruptSignal());
    if (TakeSemaphoreBy(ended_, std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) break;
  }
  thread_.join();
  sem_destroy(&ended_);
}

void ModemLineWatcher::Run() {
  while (!stopping_) {
    if (wait_() == 0) {
      if (!stopping_) changed_();
    } else if (errno != EINTR) {
      break;  // no modem-line interrupts on this device, or the device is gone
    }
  }
  sem_post(&ended_);
}

}  // namespace varnel::posix
