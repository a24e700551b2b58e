/*
 * Builds the map from COM numbers to the serial devices the platform presents as Windows ports.
 * Pins from ports.conf are placed first. Devices found through sysfs then keep the number
 * remembered in port-assignments, or get the lowest free one, and LoadPortMap saves changed
 * assignments. PinToFreeComNumber and UnpinComNumber edit ports.conf line by line. Every function
 * here that reads or writes these files first takes LockPortMap's lock.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "config/config_file.h"
#include "config/config_paths.h"
#include "ports/com_port_name.h"
#include "ports/network_port_address.h"
#include "ports/port_map_internal.h"

namespace fs = std::filesystem;

namespace varnel::posix {
namespace {

// Pins may use COM1 to COM255, while automatic and remembered numbers stay within COM1 to COM50.
constexpr int kHighestComNumber = 255;
constexpr int kHighestAutomaticNumber = 50;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// "COMn" with n from 1 to 255.
std::optional<int> ParseComName(std::string_view text) {
  // A nullopt compares as less than any number, so an unparsable name passes through as nullopt.
  // "COM300" parses to 300 and is refused here.
  const std::optional<int> number = ParseComPortName(text);
  if (number > kHighestComNumber) return std::nullopt;
  return number;
}

// A sysfs attribute's text, trimmed; empty when there is none.
std::string ReadAttribute(const fs::path& path) {
  constexpr std::size_t kMaxAttributeBytes = 4096;  // the kernel's page for one attribute
  return std::string(Trim(ReadRegularFile(path, kMaxAttributeBytes).text));
}

// The text of ports.conf or port-assignments; empty when the file does not
// exist, nullopt when it exists but cannot be read (it is then never
// replaced), with the reason in `problem`.
std::optional<std::string> ReadConfigFile(const fs::path& path, std::string* problem = nullptr) {
  constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;  // far more than 255 ports take
  FileContents contents = ReadRegularFile(path, kMaxConfigFileBytes);
  // A missing file reads as empty, so the first pin or assignment written creates it.
  if (contents.error == ENOENT) return std::string();
  if (contents.error != 0) {
    if (problem) *problem = DescribeReadFailure(path, contents.error);
    return std::nullopt;
  }
  return std::move(contents.text);
}

bool IsCharacterDevice(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The same device however it is named (/dev/serial/by-id links included).
std::string CanonicalPath(const fs::path& path) {
  std::error_code error;
  // weakly_canonical resolves links along the part of the path that exists. If it fails, the
  // lexically normalized path is used, so comparisons still work on the text.
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal().string() : canonical.string();
}

// Serialises readers and writers of the port map files among processes (the
// program and the simulated transceiver pin and unpin at the same time).
FileLock LockPortMap() {
  EnsureConfigDirectory();
  return FileLock(ConfigDirectory() / "port-map.lock");
}

fs::path AssignmentsPath() { return ConfigDirectory() / "port-assignments"; }

// Control characters and '#' become spaces. Otherwise a newline would split the pin line, and
// ParsePinFile would cut the name off at '#' as a comment.
std::string SanitizedName(std::string_view name) {
  std::string clean(name);
  for (char& c : clean) {
    if (std::iscntrl(static_cast<unsigned char>(c)) || c == '#') c = ' ';
  }
  return std::string(Trim(clean));
}

// The USB device (the folder with idVendor) and interface above a tty's device.
struct UsbPlace {
  fs::path device;
  fs::path interface;
};

// Walks up at most six folders. At each folder the interface (bInterfaceNumber) is checked before
// the device (idVendor), and finding the device ends the walk.
std::optional<UsbPlace> FindUsbPlace(const fs::path& ttyDevice) {
  UsbPlace place;
  fs::path at = ttyDevice;
  for (int depth = 0; depth < 6 && !at.empty() && at != at.root_path(); ++depth, at = at.parent_path()) {
    if (place.interface.empty() && fs::exists(at / "bInterfaceNumber")) place.interface = at;
    if (fs::exists(at / "idVendor")) {
      place.device = at;
      return place;
    }
  }
  return std::nullopt;
}

// Uses the serial attribute, or the USB device folder's name when there is none. Every
// non-alphanumeric byte becomes '&', so "A1-B2" gives "A1&B2".
std::string UsbInstanceId(const UsbPlace& usb) {
  std::string serial = ReadAttribute(usb.device / "serial");
  if (serial.empty()) serial = usb.device.filename().string();
  for (char& c : serial) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '&';
  }
  return serial;
}

// The kinds of serial device discovery knows, by their names in /dev.
struct DeviceKind {
  std::string_view prefix;
  std::string_view description;  // what the friendly name says of a device that is not on USB
  std::string_view enumerator;   // where the registry's device tree view shows it
  std::string_view deviceId;
  bool uart;           // on-board, behind the serial core: type 0 is "no UART here"
  bool virtualDevice;  // no device in sysfs: made on request (rfcomm bind) or by a gadget driver
};

constexpr std::string_view kSerialPortProfile = "{00001101-0000-1000-8000-00805F9B34FB}";

// KindOf searches these entries in order by prefix, so a prefix must come before any shorter
// prefix that starts it.
constexpr DeviceKind kDeviceKinds[] = {
    {"ttyUSB", "Communications port", "ACPI", "PNP0501", false, false},
    {"ttyACM", "Communications port", "ACPI", "PNP0501", false, false},
    {"ttyS", "Communications port", "ACPI", "PNP0501", true, false},
    {"ttyAMA", "Communications port", "ACPI", "PNP0501", true, false},
    {"ttymxc", "i.MX UART", "ACPI", "PNP0501", true, false},
    {"ttyTHS", "Tegra high-speed UART", "ACPI", "PNP0501", true, false},
    // A transceiver's built-in Bluetooth CI-V link, once bound.
    {"rfcomm", "Bluetooth serial port", "BTHENUM", kSerialPortProfile, false, true},
    // This board as a USB serial device of another computer.
    {"ttyGS", "USB gadget serial port", "ROOT", "PORTS", false, true},
};

const DeviceKind* KindOf(std::string_view name) {
  for (const DeviceKind& kind : kDeviceKinds) {
    if (name.starts_with(kind.prefix)) return &kind;
  }
  return nullptr;
}

// Gives nothing for an unknown kind, an entry with no device, a serial-core UART of type 0 or
// empty, or a /dev node that is not a character device.
std::optional<DetectedPort> DetectPort(const fs::directory_entry& entry, const SystemRoots& roots,
                                       const std::map<std::string, std::string>& byIdNames) {
  const std::string name = entry.path().filename().string();
  const DeviceKind* kind = KindOf(name);
  if (kind == nullptr) return std::nullopt;
  std::error_code error;
  // Virtual kinds have no device link, so their own class entry is resolved instead.
  const fs::path device = fs::canonical(kind->virtualDevice ? entry.path() : entry.path() / "device", error);
  if (error) return std::nullopt;  // virtual terminals have no device
  // The kernel makes ttyS0..ttyS31 whether or not a UART answers; type 0 is
  // "no UART here".
  if (kind->uart) {
    const std::string type = ReadAttribute(entry.path() / "type");
    if (type.empty() || type == "0") return std::nullopt;
  }
  DetectedPort port;
  port.devicePath = (roots.dev / name).string();
  if (!IsCharacterDevice(port.devicePath)) return std::nullopt;
  const auto byId = byIdNames.find(CanonicalPath(port.devicePath));
  // The by-id link name is preferred as the identity that port-assignments remembers. Otherwise
  // the identity is "sysfs:" plus the canonical device path.
  port.identity = byId != byIdNames.end() ? byId->second : "sysfs:" + device.string();

  std::string description;
  const auto usb = kind->virtualDevice ? std::nullopt : FindUsbPlace(device);
  if (usb) {
    description = ReadAttribute(usb->device / "product");
    if (description.empty()) description = ReadAttribute(usb->device / "manufacturer");
    if (description.empty()) description = kind->prefix == "ttyACM" ? "USB modem" : "USB serial port";
    port.enumerator = "USB";
    std::string vendor = ReadAttribute(usb->device / "idVendor");
    std::string product = ReadAttribute(usb->device / "idProduct");
    // Vendor and product are uppercased, so "abcd" and "ef01" give "VID_ABCD&PID_EF01".
    for (std::string* hex : {&vendor, &product}) {
      std::transform(hex->begin(), hex->end(), hex->begin(), [](unsigned char c) { return std::toupper(c); });
    }
    port.deviceId = "VID_" + vendor + "&PID_" + product;
    const std::string interfaces = ReadAttribute(usb->device / "bNumInterfaces");
    // A bNumInterfaces of "1", or no interface folder found, leaves the id without "&MI_".
    // Otherwise the text of bInterfaceNumber is appended as it stands.
    if (!usb->interface.empty() && !interfaces.empty() && interfaces != "1") {
      std::string number = ReadAttribute(usb->interface / "bInterfaceNumber");
      port.deviceId += "&MI_" + number;
    }
    port.instanceId = UsbInstanceId(*usb);
  } else {
    description = kind->description;
    port.enumerator = kind->enumerator;
    port.deviceId = kind->deviceId;
    // The instance is the name from its first digit on: "ttyS3" gives "3" and "ttymxc0" gives "0".
    // A name with no digit gives an empty instance.
    const std::size_t digits = name.find_first_of("0123456789");
    port.instanceId = name.substr(digits == std::string::npos ? name.size() : digits);
  }
  port.friendlyName = description + " (" + port.devicePath + ")";
  return port;
}

// The pin's own name wins, then the detected device's name, then a label for the network protocol,
// and last a pseudo-terminal or plain serial port label.
std::string PinFriendlyName(const PortPin& pin, const DetectedPort* detected) {
  if (!pin.friendlyName.empty()) return pin.friendlyName + " (" + pin.devicePath + ")";
  if (detected) return detected->friendlyName;
  if (const auto address = ParseNetworkPortAddress(pin.devicePath)) {
    const char* kind = "Network serial port";
    if (address->protocol == NetworkProtocol::kRawTcp) kind = "Network serial port, raw TCP";
    if (address->protocol == NetworkProtocol::kIcomLan) kind = "Icom radio on the network";
    return std::string(kind) + " (" + pin.devicePath + ")";
  }
  const bool pseudo = pin.devicePath.starts_with("/dev/pts/");
  return std::string(pseudo ? "Pseudo-terminal" : "Serial port") + " (" + pin.devicePath + ")";
}

}  // namespace

fs::path PinFilePath() { return ConfigDirectory() / "ports.conf"; }

// Every line is counted, blank and comment lines included, so problems and pin.line match the
// lines an editor shows. UnpinComNumber drops lines by these same numbers.
PinFile ParsePinFile(std::string_view text) {
  PinFile file;
  std::map<int, int> lineOfNumber;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    auto problem = [&](std::string message) {
      file.problems.push_back({lineNumber, "line " + std::to_string(lineNumber) + ": " + std::move(message)});
    };
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem("expected \"COMn = /dev/device [name]\"");
      continue;
    }
    const std::string_view portName = Trim(line.substr(0, equals));
    const std::optional<int> number = ParseComName(portName);
    if (!number) {
      problem("\"" + std::string(portName) + "\" is not a port name from COM1 to COM255");
      continue;
    }
    const std::string_view rest = Trim(line.substr(equals + 1));
    // The path ends at the first space or tab, and the rest, sanitized, is the name. "COM3 =
    // /dev/ttyUSB0 Radio" pins /dev/ttyUSB0 with the name "Radio".
    const std::size_t pathEnd = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view path = rest.substr(0, pathEnd);
    // Here the path only has to look right; JoinPortMap checks later that the device exists.
    if ((path.empty() || path.front() != '/') && !ParseNetworkPortAddress(path)) {
      problem("COM" + std::to_string(*number) +
              " needs an absolute device path or a network address (rfc2217://host:port, tcp://host:port, "
              "icom://user@host[:port])");
      continue;
    }
    // A repeated COM number is reported, and the pin from the earlier line is kept.
    if (const auto earlier = lineOfNumber.find(*number); earlier != lineOfNumber.end()) {
      problem("COM" + std::to_string(*number) + " is already pinned on line " +
              std::to_string(earlier->second));
      continue;
    }
    lineOfNumber.emplace(*number, lineNumber);
    file.pins.push_back({lineNumber, *number, std::string(path), SanitizedName(rest.substr(pathEnd))});
  }
  return file;
}

std::vector<DetectedPort> ScanSerialDevices(const SystemRoots& roots) {
  std::map<std::string, std::string> byIdNames;  // canonical device path -> by-id name
  std::error_code error;
  // When a folder is missing, the error code is set and the loop sees no entries. The by-id map
  // takes a canonical tty path to its link name.
  for (const auto& link : fs::directory_iterator(roots.serialById, error)) {
    byIdNames.emplace(CanonicalPath(link.path()), link.path().filename().string());
  }
  std::vector<DetectedPort> ports;
  for (const auto& entry : fs::directory_iterator(roots.classTty, error)) {
    if (auto port = DetectPort(entry, roots, byIdNames)) ports.push_back(std::move(*port));
  }
  // Sorting by device path hands out automatic numbers in a stable order, with /dev/ttyACM0 before
  // /dev/ttyUSB0.
  std::sort(ports.begin(), ports.end(),
            [](const auto& a, const auto& b) { return a.devicePath < b.devicePath; });
  return ports;
}

// Skips lines with no space, numbers above 50, an empty identity, or a number already used; that
// also drops the '#' heading FormatAssignments writes. A later line for the same identity replaces
// its number, but the earlier number stays marked as used.
PortAssignments ParseAssignments(std::string_view text) {
  PortAssignments assignments;
  std::set<int> used;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view trimmed = Trim(line);
    const std::size_t space = trimmed.find(' ');
    if (space == std::string_view::npos) continue;
    const std::optional<int> number = ParseComName(trimmed.substr(0, space));
    const std::string identity(Trim(trimmed.substr(space + 1)));
    if (!number || *number > kHighestAutomaticNumber || identity.empty() || used.contains(*number)) continue;
    used.insert(*number);
    assignments[identity] = *number;
  }
  return assignments;
}

std::string FormatAssignments(const PortAssignments& assignments) {
  std::string text = "# COM numbers given to serial devices, kept so that each keeps its number.\n";
  for (const auto& [identity, number] : assignments)
    text += "COM" + std::to_string(number) + " " + identity + "\n";
  return text;
}

// `assignments` is updated in place with every number given out, and the caller decides whether to
// save it.
PortMap JoinPortMap(const PinFile& pins, const std::vector<DetectedPort>& detected,
                    PortAssignments& assignments) {
  PortMap map;
  map.problems = pins.problems;
  std::map<std::string, const DetectedPort*> detectedByPath;
  for (const DetectedPort& port : detected) detectedByPath.emplace(CanonicalPath(port.devicePath), &port);

  std::set<int> taken;
  std::set<std::string> pinnedPaths;
  for (const PortPin& pin : pins.pins) {
    const std::string where = "line " + std::to_string(pin.line) + ": ";
    // A network port is listed whether or not its server is up, as a
    // serial port is whether or not a radio is connected to it.
    const bool network = ParseNetworkPortAddress(pin.devicePath).has_value();
    struct stat info {};
    // A local pin must name an existing character device. A failing pin is reported and does not
    // reserve its COM number, so the number can go to a detected device.
    if (!network && ::stat(pin.devicePath.c_str(), &info) != 0) {
      map.problems.push_back({pin.line, where + pin.devicePath + " does not exist"});
      continue;
    }
    if (!network && !S_ISCHR(info.st_mode)) {
      map.problems.push_back({pin.line, where + pin.devicePath + " is not a character device"});
      continue;
    }
    // Network addresses are compared as written and device paths canonically, so pinning a by-id
    // link and its tty is caught as a repeat.
    const std::string canonical = network ? pin.devicePath : CanonicalPath(pin.devicePath);
    if (!pinnedPaths.insert(canonical).second) {
      map.problems.push_back({pin.line, where + pin.devicePath + " is already pinned to another COM number"});
      continue;
    }
    taken.insert(pin.comNumber);
    const auto found = detectedByPath.find(canonical);
    const DetectedPort* port = found != detectedByPath.end() ? found->second : nullptr;
    SerialPortEntry entry;
    entry.comNumber = pin.comNumber;
    entry.devicePath = pin.devicePath;
    entry.friendlyName = PinFriendlyName(pin, port);
    entry.pinned = true;
    if (port) {
      entry.enumerator = port->enumerator;
      entry.deviceId = port->deviceId;
      entry.instanceId = port->instanceId;
    } else {
      // A pinned device the scan did not find gets the enumerator PTY or ROOT, the device id
      // "PORTS" and the instance "COMn".
      entry.enumerator = pin.devicePath.starts_with("/dev/pts/") ? "PTY" : "ROOT";
      entry.deviceId = "PORTS";
      entry.instanceId = "COM" + std::to_string(pin.comNumber);
    }
    map.ports.push_back(std::move(entry));
  }

  // Present devices keep their remembered numbers unless a pin took them;
  // numbers remembered for absent devices stay reserved while others are free.
  std::vector<const DetectedPort*> unnumbered;
  // remembered holds every saved number, for present and absent devices alike, taken before any
  // number is handed out.
  std::set<int> remembered;
  for (const auto& [identity, number] : assignments) remembered.insert(number);
  auto add = [&](const DetectedPort& port, int number) {
    taken.insert(number);
    // Records the number under the device's identity, so the next load gives the same number
    // again.
    assignments[port.identity] = number;
    map.ports.push_back(
        {number, port.devicePath, port.friendlyName, port.enumerator, port.deviceId, port.instanceId, false});
  };
  for (const DetectedPort& port : detected) {
    if (pinnedPaths.contains(CanonicalPath(port.devicePath))) continue;
    const auto known = assignments.find(port.identity);
    if (known != assignments.end() && !taken.contains(known->second)) {
      add(port, known->second);
    } else {
      unnumbered.push_back(&port);
    }
  }
  // For example, with a pin on COM1, saved {A: 2, B: 3}, A and a new C present and B absent: A
  // keeps COM2. C skips 1 and 2 because they are taken, and 3 because B holds it, and gets COM4.
  // erase_if removes any absent device's claim on the number chosen.
  for (const DetectedPort* port : unnumbered) {
    std::optional<int> chosen;
    for (int n = 1; n <= kHighestAutomaticNumber && !chosen; ++n) {
      if (!taken.contains(n) && !remembered.contains(n)) chosen = n;
    }
    for (int n = 1; n <= kHighestAutomaticNumber && !chosen; ++n) {
      if (!taken.contains(n)) chosen = n;  // all reserved: an absent device gives its number up
    }
    // When COM1 to COM50 are all taken, the device is left out of the map.
    if (!chosen) continue;
    std::erase_if(assignments, [&](const auto& item) { return item.second == *chosen; });
    add(*port, *chosen);
  }
  std::sort(map.ports.begin(), map.ports.end(),
            [](const auto& a, const auto& b) { return a.comNumber < b.comNumber; });
  return map;
}

PortMap LoadPortMap() {
  const FileLock lock = LockPortMap();
  std::string unreadable;
  const std::optional<std::string> pinText = ReadConfigFile(PinFilePath(), &unreadable);
  PinFile pins = ParsePinFile(pinText.value_or(""));
  if (!pinText) pins.problems.push_back({0, unreadable});
  // An unreadable port-assignments also reads as empty, but it is then never rewritten, so its
  // text is kept.
  const std::optional<std::string> assignmentsText = ReadConfigFile(AssignmentsPath());
  PortAssignments assignments = ParseAssignments(assignmentsText.value_or(""));
  const PortAssignments before = assignments;
  PortMap map = JoinPortMap(pins, ScanSerialDevices(SystemRoots{}), assignments);
  // The assignments are written back only when the lock's Error() is zero and the join changed an
  // assignment.
  if (lock.Error() == 0 && assignmentsText && assignments != before) {
    ReplaceFileAtomically(AssignmentsPath(), FormatAssignments(assignments));
  }
  return map;
}

// Builds the whole map, which can also rewrite port-assignments, and returns the path of the entry
// with that number.
std::optional<fs::path> DevicePathForComNumber(int comNumber) {
  for (const SerialPortEntry& port : LoadPortMap().ports) {
    if (port.comNumber == comNumber) return fs::path(port.devicePath);
  }
  return std::nullopt;
}

// A device that is already pinned, under any path that resolves to it, returns its existing number
// and the file is not changed.
std::optional<int> PinToFreeComNumber(const fs::path& device, const std::string& friendlyName) {
  if (!IsCharacterDevice(device)) return std::nullopt;
  const FileLock lock = LockPortMap();
  if (lock.Error() != 0) return std::nullopt;
  std::optional<std::string> pinText = ReadConfigFile(PinFilePath());
  if (!pinText) return std::nullopt;
  std::string& text = *pinText;
  const PinFile pins = ParsePinFile(text);
  const std::string canonical = CanonicalPath(device);
  std::set<int> taken;
  for (const PortPin& pin : pins.pins) {
    if (CanonicalPath(pin.devicePath) == canonical) return pin.comNumber;
    taken.insert(pin.comNumber);
  }
  // The numbers in use are every pin in the file plus every number the join would give a present
  // device. The join's changes to assignments are not saved here.
  PortAssignments assignments = ParseAssignments(ReadConfigFile(AssignmentsPath()).value_or(""));
  for (const SerialPortEntry& port : JoinPortMap(pins, ScanSerialDevices(SystemRoots{}), assignments).ports) {
    taken.insert(port.comNumber);
  }
  // Takes the lowest free number from COM1 up to COM255; when all are taken, nothing is written.
  int number = 1;
  while (number <= kHighestComNumber && taken.contains(number)) ++number;
  if (number > kHighestComNumber) return std::nullopt;
  // A last line without a newline is finished first, so the pin starts its own line, for example
  // "COM5 = /dev/ttyUSB1   Radio".
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string name = SanitizedName(friendlyName);
  text +=
      "COM" + std::to_string(number) + " = " + device.string() + (name.empty() ? "" : "   " + name) + "\n";
  if (ReplaceFileAtomically(PinFilePath(), text) != 0) return std::nullopt;
  return number;
}

// Matches pins of `comNumber` whose path equals `device` as text or as a canonical path. Returns
// false when the lock or the file is unusable, no pin matches, or the write fails.
bool UnpinComNumber(int comNumber, const fs::path& device) {
  const FileLock lock = LockPortMap();
  if (lock.Error() != 0) return false;
  const std::optional<std::string> pinText = ReadConfigFile(PinFilePath());
  if (!pinText) return false;
  const std::string& text = *pinText;
  const PinFile pins = ParsePinFile(text);
  const std::string canonical = CanonicalPath(device);
  std::set<int> dropped;
  for (const PortPin& pin : pins.pins) {
    if (pin.comNumber == comNumber &&
        (pin.devicePath == device.string() || CanonicalPath(pin.devicePath) == canonical)) {
      dropped.insert(pin.line);
    }
  }
  if (dropped.empty()) return false;
  std::string kept;
  std::istringstream in(text);
  std::string line;
  // Lines are numbered the way ParsePinFile numbers them, so only the matched lines are removed.
  // Every other line, comments included, is kept and ends in a newline.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!dropped.contains(number)) kept += line + "\n";
  }
  return ReplaceFileAtomically(PinFilePath(), kept) == 0;
}

}  // namespace varnel::posix
