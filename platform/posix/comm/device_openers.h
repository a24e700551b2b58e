// Other programs that have a serial device open. Linux lets any number of
// programs open a terminal unless they lock it (as Varnel does); a reader
// that did not (`cat /dev/ttyUSB0`, ModemManager probing a radio just
// plugged in) takes part of every reply. Windows refuses a second open of a
// COM port; Varnel refuses to share the line likewise, and names the other
// program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace varnel::posix {

struct DeviceOpener {
  std::string program;  // the process's command name, as /proc/PID/comm gives it
  pid_t pid = 0;
};

// A process other than this one with the character device `device` open,
// found through /proc/*/fd of the processes this one may look into; nothing
// when none is found there. The program that serves a pseudo-terminal (holds
// its master side) is no competing reader, even with the device side open too.
std::optional<DeviceOpener> FindOtherOpener(dev_t device);

}  // namespace varnel::posix
