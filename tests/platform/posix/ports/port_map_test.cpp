// The port map: the pin file parser, the sysfs scan (on a made-up sysfs), the
// stable automatic numbers, and pinning through the configuration folder.
#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>

#include "ports/network_port_address.h"
#include "ports/port_map_internal.h"
#include "test_support.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using posix::DetectedPort;
using posix::JoinPortMap;
using posix::ParsePinFile;
using posix::PortAssignments;

// Creates any missing parent folders first, because the fake sysfs writes files several levels
// deep into an empty temporary folder.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(PinFile, ParsesPinsAndReportsMalformedLines) {
  const auto file = ParsePinFile(
      "# pins\n"
      "COM7 = /dev/ttyUSB0\n"
      "\n"
      "com12=/dev/pts/4   Simulated CI-V transceiver  # comment\n"
      "COM3 /dev/ttyS0\n"
      "COM0 = /dev/ttyS1\n"
      "COM256 = /dev/ttyS1\n"
      "COM07 = /dev/ttyS1\n"
      "LPT1 = /dev/lp0\n"
      "COM9 = ttyS1\n"
      "COM9 =\n"
      "COM7 = /dev/ttyUSB1\n"
      "  COM255 = /dev/pts/9\t\n");
  ASSERT_EQ(file.pins.size(), 3u);
  EXPECT_EQ(file.pins[0].comNumber, 7);
  EXPECT_EQ(file.pins[0].devicePath, "/dev/ttyUSB0");
  EXPECT_EQ(file.pins[0].friendlyName, "");
  EXPECT_EQ(file.pins[1].comNumber, 12);
  EXPECT_EQ(file.pins[1].devicePath, "/dev/pts/4");
  EXPECT_EQ(file.pins[1].friendlyName, "Simulated CI-V transceiver");
  EXPECT_EQ(file.pins[2].comNumber, 255);
  std::vector<int> problemLines;
  for (const auto& problem : file.problems) {
    problemLines.push_back(problem.line);
    // Each problem's message must quote its own line in the form "line N".
    EXPECT_NE(problem.message.find("line " + std::to_string(problem.line)), std::string::npos)
        << problem.message;
  }
  EXPECT_EQ(problemLines, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_NE(file.problems.back().message.find("already pinned on line 2"), std::string::npos);
}

TEST(NetworkPortAddress, ReadsTheSchemeHostAndPort) {
  using posix::NetworkProtocol;
  // user defaults to empty, so only the cases with a user part need to give it.
  struct Case {
    const char* text;
    bool valid;
    NetworkProtocol protocol;
    const char* host;
    int port;
    const char* user = "";
  };
  // Refused forms include a port that is missing, empty, zero, above 65535 or not numeric; an
  // empty host or one with a space; a user part on a scheme that takes none; an unclosed bracket;
  // an unknown scheme; and a plain device path. On the user-bearing scheme the user must be
  // present and nonempty, 16 characters pass and 17 fail, and an omitted port becomes 50001.
  // Bracketed IPv6 hosts are stored without their brackets.
  const Case cases[] = {
      {"rfc2217://shack-pi:4001", true, NetworkProtocol::kComPortControl, "shack-pi", 4001},
      {"tcp://192.168.1.20:2000", true, NetworkProtocol::kRawTcp, "192.168.1.20", 2000},
      {"rfc2217://[::1]:7000", true, NetworkProtocol::kComPortControl, "::1", 7000},
      {"rfc2217://radio.example.org:65535", true, NetworkProtocol::kComPortControl, "radio.example.org",
       65535},
      {"rfc2217://shack-pi", false, {}, "", 0},
      {"rfc2217://shack-pi:", false, {}, "", 0},
      {"rfc2217://:4001", false, {}, "", 0},
      {"rfc2217://shack-pi:0", false, {}, "", 0},
      {"rfc2217://shack-pi:65536", false, {}, "", 0},
      {"rfc2217://shack-pi:40x1", false, {}, "", 0},
      {"rfc2217://shack pi:4001", false, {}, "", 0},
      {"rfc2217://user@shack-pi:4001", false, {}, "", 0},
      {"rfc2217://[::1:7000", false, {}, "", 0},
      {"telnet://shack-pi:4001", false, {}, "", 0},
      {"/dev/ttyUSB0", false, {}, "", 0},
      // A radio's control port is 50001 unless the pin says otherwise.
      {"icom://n8me@192.168.1.50", true, NetworkProtocol::kIcomLan, "192.168.1.50", 50001, "n8me"},
      {"icom://user@ic705.local:50101", true, NetworkProtocol::kIcomLan, "ic705.local", 50101, "user"},
      {"icom://user@[fe80::1]", true, NetworkProtocol::kIcomLan, "fe80::1", 50001, "user"},
      {"icom://sixteen-letters-@radio", true, NetworkProtocol::kIcomLan, "radio", 50001, "sixteen-letters-"},
      {"icom://seventeen-letters@radio", false, {}, "", 0},
      {"icom://192.168.1.50", false, {}, "", 0},
      {"icom://@192.168.1.50", false, {}, "", 0},
      {"icom://us er@radio", false, {}, "", 0},
      {"icom://user@radio:", false, {}, "", 0},
      {"icom://user@[fe80::1]x", false, {}, "", 0},
  };
  for (const Case& c : cases) {
    const auto address = posix::ParseNetworkPortAddress(c.text);
    // Asserts validity first, because the field checks below need a parsed address.
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->protocol, c.protocol) << c.text;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->user, c.user) << c.text;
  }
}

TEST(NetworkPortAddress, IsWrittenOutInFullTheSameWayHoweverThePinWroteIt) {
  // AddressText writes the port even where the pin left it out, and puts the brackets back around
  // an IPv6 host, so equal addresses print alike.
  const std::pair<const char*, const char*> cases[] = {
      {"icom://user@192.168.1.50", "icom://user@192.168.1.50:50001"},
      {"icom://user@192.168.1.50:50001", "icom://user@192.168.1.50:50001"},
      {"icom://user@[::1]", "icom://user@[::1]:50001"},
      {"rfc2217://shack-pi:4001", "rfc2217://shack-pi:4001"},
      {"tcp://[::1]:7000", "tcp://[::1]:7000"},
  };
  for (const auto& [pinned, written] : cases) {
    const auto address = posix::ParseNetworkPortAddress(pinned);
    ASSERT_TRUE(address) << pinned;
    EXPECT_EQ(posix::AddressText(*address), written);
  }
}

TEST(PinFile, NetworkPortsArePinnedAndListedWithTheirAddress) {
  // The fourth entry repeats the first entry's server and the fifth uses an unknown scheme. The
  // parser reports only the fifth, so the repeated server is caught later by JoinPortMap.
  const auto pins = ParsePinFile(
      "COM9 = rfc2217://shack-pi:4001   IC-7300 in the shack\n"
      "COM10 = rfc2217://shack-pi:4002\n"
      "COM11 = tcp://10.0.0.5:3000\n"
      "COM12 = rfc2217://shack-pi:4001\n"
      "COM13 = ftp://shack-pi:21\n"
      "COM14 = icom://user@192.168.1.50\n");
  ASSERT_EQ(pins.problems.size(), 1u);
  EXPECT_EQ(pins.problems[0].line, 5);
  PortAssignments assignments;
  // With no detected devices, the map holds only pins. A pin without a friendly name gets a
  // default text chosen by its protocol, and each listed name ends with the address in
  // parentheses.
  const auto map = JoinPortMap(pins, {}, assignments);
  const std::pair<int, const char*> listed[] = {
      {9, "IC-7300 in the shack (rfc2217://shack-pi:4001)"},
      {10, "Network serial port (rfc2217://shack-pi:4002)"},
      {11, "Network serial port, raw TCP (tcp://10.0.0.5:3000)"},
      {14, "Icom radio on the network (icom://user@192.168.1.50)"},
  };
  ASSERT_EQ(map.ports.size(), std::size(listed));
  for (std::size_t i = 0; i < map.ports.size(); ++i) {
    EXPECT_EQ(map.ports[i].comNumber, listed[i].first);
    EXPECT_EQ(map.ports[i].friendlyName, listed[i].second);
    EXPECT_TRUE(map.ports[i].pinned);
  }
  // The same server twice is one port, as a device pinned twice is.
  ASSERT_EQ(map.problems.size(), 2u);
  // The parser's unknown-scheme problem comes first, then JoinPortMap's problem for the repeated
  // server.
  EXPECT_NE(map.problems[1].message.find("already pinned to another COM number"), std::string::npos);
}

TEST(PinFile, OnlyCharacterDevicesArePinned) {
  ScopedTempDir dir;
  WriteText(dir.path() / "regular", "x");
  fs::create_directory(dir.path() / "folder");
  // Five pins: /dev/null with a name, a regular file, a folder, a path that does not exist, and
  // /dev/null again without a name.
  const auto pins = ParsePinFile("COM20 = /dev/null Null\nCOM21 = " + (dir.path() / "regular").string() +
                                 "\nCOM22 = " + (dir.path() / "folder").string() +
                                 "\nCOM23 = " + (dir.path() / "missing").string() + "\nCOM24 = /dev/null\n");
  PortAssignments assignments;
  // Only COM20 survives: JoinPortMap checks each pinned path on disk in pin order. It reports the
  // file and the folder as not character devices, the missing path as absent, and COM24 as a
  // second pin of a device already pinned.
  const auto map = JoinPortMap(pins, {}, assignments);
  ASSERT_EQ(map.ports.size(), 1u);
  EXPECT_EQ(map.ports[0].comNumber, 20);
  EXPECT_EQ(map.ports[0].friendlyName, "Null (/dev/null)");
  EXPECT_TRUE(map.ports[0].pinned);
  ASSERT_EQ(map.problems.size(), 4u);
  EXPECT_NE(map.problems[0].message.find("not a character device"), std::string::npos);
  EXPECT_NE(map.problems[1].message.find("not a character device"), std::string::npos);
  EXPECT_NE(map.problems[2].message.find("does not exist"), std::string::npos);
  EXPECT_NE(map.problems[3].message.find("already pinned"), std::string::npos);
}

// A small sysfs: a CP2102 on USB, a real UART, a UART slot with no chip
// behind it, and a virtual console.
class FakeSystem : public ::testing::Test {
 protected:
  // Builds the tree under a temporary folder and points roots_ at it, so ScanSerialDevices reads
  // this tree instead of the real /sys and /dev.
  void SetUp() override {
    const fs::path root = dir_.path();
    roots_.classTty = root / "sys/class/tty";
    roots_.dev = root / "dev";
    roots_.serialById = root / "dev/serial/by-id";
    const fs::path usb = root / "sys/devices/pci0/usb1/1-2";
    // Values carry trailing newlines and, in one file, a leading space that the scanner must trim.
    // The lower-case vendor and product hex are expected back upper-cased as VID_10C4&PID_EA60.
    WriteText(usb / "idVendor", "10c4\n");
    WriteText(usb / "idProduct", "ea60\n");
    WriteText(usb / "product", "CP2102 USB to UART Bridge Controller\n");
    WriteText(usb / "manufacturer", "Silicon Labs\n");
    WriteText(usb / "serial", "0001\n");
    WriteText(usb / "bNumInterfaces", " 1\n");
    WriteText(usb / "1-2:1.0/bInterfaceNumber", "00\n");
    fs::create_directories(usb / "1-2:1.0/ttyUSB0");
    // The tty sits in the interface folder below the USB device folder, so the vendor and product
    // files are found by walking up from the tty's device link.
    AddTty("ttyUSB0", usb / "1-2:1.0/ttyUSB0", "/dev/null");
    const fs::path platform = root / "sys/devices/platform/serial8250";
    fs::create_directories(platform);
    // ttyS0 and ttyS1 share the UART device; ttyS1 has type 0, the empty slot the scan must skip.
    AddTty("ttyS0", platform, "/dev/zero", "4\n");
    AddTty("ttyS1", platform, "/dev/full", "0\n");
    // tty0 gets neither a device link nor a /dev node.
    fs::create_directories(roots_.classTty / "tty0");
    fs::create_directories(roots_.serialById);
    // The by-id link's name becomes the USB port's identity; its relative target resolves from
    // dev/serial/by-id to dev/ttyUSB0.
    fs::create_symlink("../../ttyUSB0", roots_.serialById / "usb-Silicon_Labs_CP2102_0001-if00-port0");
  }

  // Each node links to a different real character device, as each tty is one.
  void AddTty(const std::string& name, const fs::path& device, const fs::path& node,
              const std::string& type = "") {
    // Writes the class entry whose device link points at the given folder, an optional type file,
    // and /dev/<name> as a symlink to the given node.
    const fs::path entry = roots_.classTty / name;
    fs::create_directories(entry);
    fs::create_directory_symlink(device, entry / "device");
    if (!type.empty()) WriteText(entry / "type", type);
    fs::create_directories(roots_.dev);
    fs::create_symlink(node, roots_.dev / name);
  }

  ScopedTempDir dir_;
  posix::SystemRoots roots_;
};

TEST_F(FakeSystem, FindsRealDevicesWithFriendlyNames) {
  // Of the four ttys only two are ports: ttyS1 has type 0 and tty0 has no device. The UART is
  // listed before the USB adapter.
  const auto ports = posix::ScanSerialDevices(roots_);
  ASSERT_EQ(ports.size(), 2u);
  const DetectedPort& uart = ports[0];
  const DetectedPort& usb = ports[1];
  EXPECT_EQ(usb.devicePath, (roots_.dev / "ttyUSB0").string());
  EXPECT_EQ(usb.friendlyName, "CP2102 USB to UART Bridge Controller (" + usb.devicePath + ")");
  // deviceId joins the upper-cased vendor and product ids, and instanceId is the serial file's
  // text without its newline.
  EXPECT_EQ(usb.identity, "usb-Silicon_Labs_CP2102_0001-if00-port0");
  EXPECT_EQ(usb.enumerator, "USB");
  EXPECT_EQ(usb.deviceId, "VID_10C4&PID_EA60");
  EXPECT_EQ(usb.instanceId, "0001");
  EXPECT_EQ(uart.devicePath, (roots_.dev / "ttyS0").string());
  EXPECT_EQ(uart.enumerator, "ACPI");
  // Only the path suffix of the UART's friendly name is checked.
  EXPECT_NE(uart.friendlyName.find("(" + uart.devicePath + ")"), std::string::npos);
}

// Serial devices beyond USB adapters and PC UARTs, in their sysfs shapes:
// board UARTs behind a device of their own, and ttys that the kernel makes
// without one (a bound Bluetooth RFCOMM channel, USB gadget serial).
struct OtherDevice {
  const char* name;
  bool virtualTty;  // /sys/class/tty/<name> links to devices/virtual/tty/<name>, with no device
  const char* friendlyName;
  const char* enumerator;
  const char* deviceId;
  const char* instanceId;
};

class OtherDeviceKindTest : public FakeSystem, public ::testing::WithParamInterface<OtherDevice> {};

TEST_P(OtherDeviceKindTest, IsFoundWithItsFriendlyName) {
  const OtherDevice& kind = GetParam();
  const fs::path root = dir_.path();
  // A virtual tty's class entry is itself a symlink into devices/virtual/tty, with a dev file but
  // no device link, and it must still be found.
  if (kind.virtualTty) {
    const fs::path virtualTty = root / "sys/devices/virtual/tty" / kind.name;
    WriteText(virtualTty / "dev", "216:0\n");
    fs::create_directory_symlink(virtualTty, roots_.classTty / kind.name);
    fs::create_symlink("/dev/random", roots_.dev / kind.name);
  } else {
    const fs::path platform = root / "sys/devices/platform/30860000.serial";
    fs::create_directories(platform);
    // Board UARTs get a nonzero type, so they are not skipped as empty slots.
    AddTty(kind.name, platform, "/dev/random", "1\n");
  }
  const auto ports = posix::ScanSerialDevices(roots_);
  const std::string devicePath = (roots_.dev / kind.name).string();
  const auto found = std::find_if(ports.begin(), ports.end(),
                                  [&](const DetectedPort& p) { return p.devicePath == devicePath; });
  ASSERT_NE(found, ports.end());
  EXPECT_EQ(found->friendlyName, std::string(kind.friendlyName) + " (" + devicePath + ")");
  EXPECT_EQ(found->enumerator, kind.enumerator);
  EXPECT_EQ(found->deviceId, kind.deviceId);
  EXPECT_EQ(found->instanceId, kind.instanceId);
  // None of these kinds has a by-id link, and their identity starts with the sysfs: prefix
  // instead.
  EXPECT_EQ(found->identity.rfind("sysfs:", 0), 0u) << found->identity;
  EXPECT_EQ(ports.size(), 3u) << "the CP2102, ttyS0 and this one";
}

// A board UART's instance id is the number that ends its tty name, 2 for ttymxc2 and 1 for
// ttyTHS1; the two virtual kinds use 0. The test names come from each kind's name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OtherDeviceKindTest,
    ::testing::Values(OtherDevice{"rfcomm0", true, "Bluetooth serial port", "BTHENUM",
                                  "{00001101-0000-1000-8000-00805F9B34FB}", "0"},
                      OtherDevice{"ttyGS0", true, "USB gadget serial port", "ROOT", "PORTS", "0"},
                      OtherDevice{"ttymxc2", false, "i.MX UART", "ACPI", "PNP0501", "2"},
                      OtherDevice{"ttyTHS1", false, "Tegra high-speed UART", "ACPI", "PNP0501", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A board UART slot without a chip behind it is no port, as with ttyS.
TEST_F(FakeSystem, ABoardUartOfTypeZeroIsNoPort) {
  // The same board UART shape as above, but with type 0, so the scan still finds only the two base
  // ports.
  const fs::path platform = dir_.path() / "sys/devices/platform/30890000.serial";
  fs::create_directories(platform);
  AddTty("ttymxc1", platform, "/dev/random", "0\n");
  EXPECT_EQ(posix::ScanSerialDevices(roots_).size(), 2u);
}

TEST_F(FakeSystem, NumbersStayWithTheirDevicesAcrossRunsAndReplugging) {
  const auto ports = posix::ScanSerialDevices(roots_);
  PortAssignments assignments;
  // With no pins, the two scanned ports get automatic numbers 1 and 2 in scan order, and
  // assignments records them.
  auto first = JoinPortMap({}, ports, assignments);
  ASSERT_EQ(first.ports.size(), 2u);
  EXPECT_EQ(first.ports[0].comNumber, 1);
  EXPECT_EQ(first.ports[1].comNumber, 2);
  const std::string usbPath = (roots_.dev / "ttyUSB0").string();

  // Saved and read back, as the next run does.
  assignments = posix::ParseAssignments(posix::FormatAssignments(assignments));
  // The adapter unplugged: its number stays reserved for it.
  std::vector<DetectedPort> withoutUsb;
  for (const auto& p : ports)
    if (p.devicePath != usbPath) withoutUsb.push_back(p);
  // A copy of the USB entry with a new path and identity stands for a different adapter. It gets
  // 3, not 2, because 2 stays reserved for the unplugged adapter's identity.
  DetectedPort other = ports[1];
  other.devicePath = "/dev/ttyACM0";
  other.identity = "usb-Other_Radio-if00";
  withoutUsb.push_back(other);
  const auto second = JoinPortMap({}, withoutUsb, assignments);
  ASSERT_EQ(second.ports.size(), 2u);
  EXPECT_EQ(second.ports[1].devicePath, "/dev/ttyACM0");
  EXPECT_EQ(second.ports[1].comNumber, 3);
  // Plugged in again: the old number.
  const auto third = JoinPortMap({}, ports, assignments);
  // The replugged adapter's identity is still in assignments, so it gets 2 back.
  for (const auto& p : third.ports) {
    if (p.devicePath == usbPath) {
      EXPECT_EQ(p.comNumber, 2);
    }
  }
  // A pin wins over the automatic number and the device is listed once.
  const auto pinned =
      JoinPortMap(ParsePinFile("COM2 = " + (roots_.dev / "ttyS0").string() + "\n"), ports, assignments);
  ASSERT_EQ(pinned.ports.size(), 2u);
  EXPECT_EQ(pinned.ports[0].comNumber, 2);
  EXPECT_TRUE(pinned.ports[0].pinned);
  EXPECT_EQ(pinned.ports[0].enumerator, "ACPI");
  EXPECT_NE(pinned.ports[1].comNumber, 2);
}

TEST(PortMapFiles, PinAndUnpinThroughTheConfigurationFolder) {
  ScopedConfigHome config;
  // The newline and the # in the name each become a space in the stored name, giving "Simulated
  // CI-V transceiver  x".
  const auto number = posix::PinToFreeComNumber("/dev/null", "Simulated CI-V transceiver\n#x");
  ASSERT_TRUE(number);
  // Pinning a path that is already pinned returns its existing number rather than a new one.
  EXPECT_EQ(posix::PinToFreeComNumber("/dev/null", "again"), number);
  const auto other = posix::PinToFreeComNumber("/dev/zero", "");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *number);
  // A folder is refused, and no number is returned.
  EXPECT_FALSE(posix::PinToFreeComNumber(config.dir.path(), "a folder"));

  // DevicePathForComNumber and LoadPortMap read back the pins written above from the configuration
  // folder.
  EXPECT_EQ(posix::DevicePathForComNumber(*number), fs::path("/dev/null"));
  bool listed = false;
  for (const auto& port : posix::LoadPortMap().ports) {
    if (port.comNumber == *number) {
      listed = true;
      EXPECT_EQ(port.friendlyName, "Simulated CI-V transceiver  x (/dev/null)");
      EXPECT_TRUE(port.pinned);
    }
  }
  EXPECT_TRUE(listed);

  // Unpinning checks the device too: a wrong path leaves the pin in place, the right path removes
  // it, and the other pin survives.
  EXPECT_FALSE(posix::UnpinComNumber(*number, "/dev/zero"));
  EXPECT_TRUE(posix::UnpinComNumber(*number, "/dev/null"));
  EXPECT_FALSE(posix::DevicePathForComNumber(*number));
  EXPECT_EQ(posix::DevicePathForComNumber(*other), fs::path("/dev/zero"));
}

TEST(PortMapFiles, MalformedLinesAreReportedAndSkipped) {
  ScopedConfigHome config;
  fs::create_directories(config.dir.path() / "varnel");
  // The pin file is varnel/ports.conf inside the configuration folder. Its malformed second line
  // is reported and skipped, while the pins on either side still load.
  std::ofstream(config.dir.path() / "varnel/ports.conf")
      << "COM40 = /dev/null\nthis is not a pin\nCOM41 = /dev/zero\n";
  const auto map = posix::LoadPortMap();
  ASSERT_EQ(map.problems.size(), 1u);
  EXPECT_EQ(map.problems[0].line, 2);
  EXPECT_EQ(posix::DevicePathForComNumber(40), fs::path("/dev/null"));
  EXPECT_EQ(posix::DevicePathForComNumber(41), fs::path("/dev/zero"));
}

}  // namespace
}  // namespace varnel::test
