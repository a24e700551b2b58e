// The port map: which Linux serial device stands behind each COM number.
//
// Windows names serial ports COM1, COM2, ...; Linux names devices /dev/ttyUSB0,
// /dev/ttyACM0, /dev/ttyS0, /dev/pts/3. The map joins the two:
//  - every serial device the system really has (from sysfs) gets a COM number
//    from 1 to 50 that stays the same across runs and re-plugging (keyed by its
//    /dev/serial/by-id identity where it has one); the assignments are kept in
//    <config>/varnel/port-assignments;
//  - the user (or the simulated transceiver) pins any COM number to any serial
//    character device in <config>/varnel/ports.conf, one line per port:
//        COM7 = /dev/ttyUSB0
//        COM12 = /dev/pts/4   Simulated CI-V transceiver
//        COM9 = rfc2217://shack-pi:4001   IC-7300 in the shack
//    ('#' starts a comment; the text after the device path or network
//    address, if any, is the friendly name). A pin wins over an automatic
//    assignment. A network address (network_port_address.h) is a serial port
//    served over TCP.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::posix {

struct SerialPortEntry {
  int comNumber = 0;         // 1..255 (automatic assignments use 1..50)
  std::string devicePath;    // "/dev/ttyUSB0", or a network address "rfc2217://host:port"
  std::string friendlyName;  // "CP2102 USB to UART Bridge Controller (/dev/ttyUSB0)"
  // Where the device appears in the registry's device tree view:
  // SYSTEM\CurrentControlSet\Enum\<enumerator>\<deviceId>\<instanceId>.
  std::string enumerator;  // "USB", "ACPI", "PTY", ...
  std::string deviceId;    // "VID_10C4&PID_EA60"
  std::string instanceId;  // serial number, or a made-up stable id
  bool pinned = false;     // from ports.conf rather than found in sysfs
};

// A problem found while reading ports.conf (the line is skipped, or the
// whole file when it cannot be read).
struct PortMapProblem {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

struct PortMap {
  std::vector<SerialPortEntry> ports;  // ordered by COM number
  std::vector<PortMapProblem> problems;
};

// Reads sysfs, the assignments and the pins afresh.
PortMap LoadPortMap();

// ports.conf, where the user pins ports.
std::filesystem::path PinFilePath();

// The character device (or network address) behind COMn, if any.
std::optional<std::filesystem::path> DevicePathForComNumber(int comNumber);

// Pins `device` under the lowest COM number that is neither pinned nor taken
// by a present device, writing ports.conf atomically under a lock. Returns the
// COM number, or nullopt when the file cannot be written or no number is free.
std::optional<int> PinToFreeComNumber(const std::filesystem::path& device, const std::string& friendlyName);

// Removes the pin of COMn if it still points at `device`.
bool UnpinComNumber(int comNumber, const std::filesystem::path& device);

}  // namespace varnel::posix
