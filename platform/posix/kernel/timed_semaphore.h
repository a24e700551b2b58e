// A semaphore taken by a deadline on the steady clock.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace varnel::posix {

// Takes `semaphore` by `deadline`; false when the deadline came first.
// sem_timedwait counts on the wall clock (the only timed form
// ThreadSanitizer understands), which may be set meanwhile, so the time left
// is taken afresh from the steady clock at each round; a signal that
// interrupts the wait (a suspension) only makes it look again.
bool TakeSemaphoreBy(sem_t& semaphore, std::chrono::steady_clock::time_point deadline);

}  // namespace varnel::posix
