// The parts of the port map that tests and the fuzzer reach directly: the pin
// file parser, the sysfs scan with its roots as parameters, and the joining of
// pins, present devices and remembered assignments.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ports/port_map.h"

namespace varnel::posix {

struct PortPin {
  int line = 0;
  int comNumber = 0;
  std::string devicePath;
  std::string friendlyName;  // empty when the line names none
};

struct PinFile {
  std::vector<PortPin> pins;
  std::vector<PortMapProblem> problems;
};

// Parses ports.conf. Malformed lines, and a second pin of a COM number, are
// reported and skipped.
PinFile ParsePinFile(std::string_view text);

// A serial device the system has.
struct DetectedPort {
  std::string devicePath;    // "/dev/ttyUSB0"
  std::string identity;      // by-id name, else the sysfs device path: what keeps its COM number stable
  std::string friendlyName;  // with the device path
  std::string enumerator;
  std::string deviceId;
  std::string instanceId;
};

struct SystemRoots {
  std::filesystem::path classTty = "/sys/class/tty";
  std::filesystem::path dev = "/dev";
  std::filesystem::path serialById = "/dev/serial/by-id";
};

std::vector<DetectedPort> ScanSerialDevices(const SystemRoots& roots);

// identity -> COM number, as kept in port-assignments.
using PortAssignments = std::map<std::string, int>;
PortAssignments ParseAssignments(std::string_view text);
std::string FormatAssignments(const PortAssignments& assignments);

// Joins pins (which win) and present devices (automatic numbers 1..50, stable
// through `assignments`, which gains the numbers given to new devices). Pins
// of anything but a character device are reported and skipped.
PortMap JoinPortMap(const PinFile& pins, const std::vector<DetectedPort>& detected,
                    PortAssignments& assignments);

}  // namespace varnel::posix
