// Waits, on a thread of its own, for the modem lines of a terminal (CTS, DSR,
// DCD, RI) to change, and says so each time. The driver wakes the wait
// (TIOCMIWAIT): nothing is polled. A device without modem-line interrupts (a
// pseudo-terminal) refuses the wait, and the thread then ends at once.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <functional>
#include <thread>

namespace varnel::posix {

class ModemLineWatcher {
 public:
  // Blocks until a line changes: 0, or -1 with errno (EINTR when the wait was
  // interrupted by a signal).
  using Wait = std::function<int()>;

  // Watches the terminal `fd`; `changed` runs on the watcher's thread.
  ModemLineWatcher(int fd, std::function<void()> changed);
  ModemLineWatcher(Wait wait, std::function<void()> changed);
  // Ends a wait under way and the thread with it.
  ~ModemLineWatcher();

  ModemLineWatcher(const ModemLineWatcher&) = delete;
  ModemLineWatcher& operator=(const ModemLineWatcher&) = delete;

 private:
  void Run();

  const Wait wait_;
  const std::function<void()> changed_;
  std::atomic<bool> stopping_{false};
  sem_t ended_;
  std::thread thread_;
};

}  // namespace varnel::posix
