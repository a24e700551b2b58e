/*
 * Turns the steady-clock time left into an absolute wall-clock timespec for sem_timedwait, and
 * recomputes it on every retry so the wait still ends by the steady deadline.
 */
#include "kernel/timed_semaphore.h"

#include <time.h>

namespace varnel::posix {

bool TakeSemaphoreBy(sem_t& semaphore, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Once the deadline has passed, one non-blocking try still takes a post that came in time.
    if (left <= std::chrono::steady_clock::duration::zero()) return sem_trywait(&semaphore) == 0;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    until.tv_nsec += static_cast<long>(nanoseconds % 1'000'000'000);
    until.tv_sec += until.tv_nsec / 1'000'000'000;
    until.tv_nsec %= 1'000'000'000;
    if (sem_timedwait(&semaphore, &until) == 0) return true;
    // EINTR or ETIMEDOUT: look again
  }
}

}  // namespace varnel::posix
