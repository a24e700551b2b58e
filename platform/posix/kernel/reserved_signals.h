// The real-time signals this layer takes for itself, all chosen here so that
// no two uses meet on one signal and whoever needs another sees which are taken.
#pragma once

#include <csignal>

namespace varnel::posix {

// Stops a thread for SuspendThread wherever it is (kernel/threads.cpp).
inline int SuspendSignal() { return SIGRTMIN + 5; }

// Ends a modem-line watcher's wait in the driver (comm/modem_line_watcher.cpp).
inline int ModemWatchInterruptSignal() { return SIGRTMIN + 6; }

}  // namespace varnel::posix
