// The device-tree walk, on the 95 family's "ENUM" root and on NT 5 and later's
// "SYSTEM\CURRENTCONTROLSET\ENUM": which instances are ports, what is
// reported for them, and how the walk ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery_test_support.h"

namespace varnel::test {
namespace {

// The class GUID the cases take as marking a port when no "Class" of Ports decides it. Appending
// one character gives the 39-character case, which must not match.
constexpr const char* kGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
// A fixture comment line that makes the key whose lines contain it fail to open with access
// denied. It must stand among that key's lines, below the header.
constexpr const char* kDenied = "; varnel-fixture: access-denied\n";

// One discovery method. It holds the platform id and major version fed to the version override,
// and the root that this method's walk starts from.
struct Method {
  const char* name;
  DWORD platformId;
  DWORD major;
  const char* root;  // below HKEY_LOCAL_MACHINE, as the fixture spells it
};

// Lets gtest name a parameter by its name field in failure output.
void PrintTo(const Method& method, std::ostream* out) { *out << method.name; }

// Each TEST_P below runs once per entry. The Windows 98 entry walks the short root and the Windows
// 10 entry walks the long one.
const Method kMethods[] = {
    {"Windows98", 1, 4, "ENUM"},
    {"Windows10", 2, 10, "SYSTEM\\CurrentControlSet\\Enum"},
};

class DeviceTree : public DiscoveryFixture, public ::testing::WithParamInterface<Method> {
 protected:
  // The base SetUp runs first. The version set here is cleared by the base TearDown, and it makes
  // EnumerateSerialPorts walk the same root that Key and Root write the fixture under.
  void SetUp() override {
    DiscoveryFixture::SetUp();
    posix::OverrideWindowsVersion(GetParam().platformId, GetParam().major, 0);
  }

  // "[HKEY_LOCAL_MACHINE\<root>\<path>]" followed by its lines.
  std::string Key(const std::string& path, const std::string& lines = "") const {
    // With root "ENUM", Key("PCI") gives "[HKEY_LOCAL_MACHINE\ENUM\PCI]\n\n". The closing blank
    // line keeps concatenated keys apart.
    return "[HKEY_LOCAL_MACHINE\\" + std::string(GetParam().root) + "\\" + path + "]\n" + lines + "\n";
  }
  // The root key alone, with no values. The locked-root case strips its last newline so a kDenied
  // line can follow the header.
  std::string Root() const { return "[HKEY_LOCAL_MACHINE\\" + std::string(GetParam().root) + "]\n\n"; }

  // Runs discovery; returns its flag and leaves the last error in `error`.
  BOOL Discover(DWORD& error) {
    // Seeds the last error so that a failure that sets no error of its own shows 0xDEAD, not a
    // code left over from earlier.
    SetLastError(0xDEAD);
    const BOOL result = EnumerateSerialPorts();
    error = GetLastError();
    return result;
  }
};

// moreKeys reads "subpath|lines": the text before the first bar is a key path below the instance,
// and the rest is that key's lines. An empty string adds no key.
struct InstanceCase {
  const char* what;
  std::string values;    // the instance key's lines
  std::string moreKeys;  // keys below the instance ("Device Parameters"), relative paths and lines
  Reported expected;
};

// longPort is "COM" plus 150 nines, 153 characters in all. longFriendly is 300 characters. Both
// serve the case about texts longer than the starting buffers.
std::vector<InstanceCase> InstanceCases() {
  const std::string ports = "\"Class\"=\"Ports\"\n";
  const std::string guid = "\"ClassGUID\"=\"" + std::string(kGuid) + "\"\n";
  const std::string com3 = "\"PortName\"=\"COM3\"\n\"FriendlyName\"=\"F\"\n";
  const std::string longFriendly(300, 'f');
  const std::string longPort = "COM" + std::string(150, '9');
  return {
      {"Ports", ports + com3, "", Ports({{"COM3", "F"}})},
      {"PORTS in capitals", "\"CLASS\"=\"PORTS\"\n" + com3, "", Ports({{"COM3", "F"}})},
      {"pOrTs in mixed case", "\"class\"=\"pOrTs\"\n" + com3, "", Ports({{"COM3", "F"}})},
      {"Ports stored without a terminator", "\"Class\"=hex(1):50,6f,72,74,73\n" + com3, "",
       Ports({{"COM3", "F"}})},
      {"the class GUID alone, in lower case",
       "\"ClassGUID\"=\"{4d36e978-e325-11ce-bfc1-08002be10318}\"\n" + com3, "", Ports({{"COM3", "F"}})},
      {"another class name but the Ports GUID", "\"Class\"=\"Modem\"\n" + guid + com3, "",
       Ports({{"COM3", "F"}})},
      {"a six-character class is judged by its GUID", "\"Class\"=\"PortsX\"\n" + guid + com3, "",
       Ports({{"COM3", "F"}})},
      {"a six-character class without GUID is no port", "\"Class\"=\"PortsX\"\n" + com3, "", {}},
      {"Ports with a trailing space is no port", "\"Class\"=\"Ports \"\n" + com3, "", {}},
      {"a 39-character GUID does not fit its buffer",
       "\"ClassGUID\"=\"" + std::string(kGuid) + "0\"\n" + com3,
       "",
       {}},
      {"the GUID without its terminator still matches",
       "\"ClassGUID\"=hex(1):7b,34,44,33,36,45,39,37,38,2d,45,33,32,35,2d,31,31,43,45,2d,42,46,43,31,2d,30,"
       "38,30,"
       "30,32,42,45,31,30,33,31,38,7d\n" +
           com3,
       "", Ports({{"COM3", "F"}})},
      {"another class GUID", "\"ClassGUID\"=\"{4D36E96D-E325-11CE-BFC1-08002BE10318}\"\n" + com3, "", {}},
      {"no class at all", com3, "", {}},
      {"a printer port is skipped", ports + "\"PortName\"=\"LPT1\"\n\"FriendlyName\"=\"Printer\"\n", "", {}},
      {"com in small letters counts", ports + "\"PortName\"=\"com4\"\n\"FriendlyName\"=\"F\"\n", "",
       Ports({{"com4", "F"}})},
      {"an empty port name is skipped", ports + "\"PortName\"=\"\"\n", "", {}},
      {"the port name found only under Device Parameters",
       ports + "\"FriendlyName\"=\"USB Serial Port (COM6)\"\n", "Device Parameters|\"PortName\"=\"COM6\"\n",
       Ports({{"COM6", "USB Serial Port (COM6)"}})},
      {"the instance's own port name comes first", ports + com3, "Device Parameters|\"PortName\"=\"COM9\"\n",
       Ports({{"COM3", "F"}})},
      {"no port name and no Device Parameters", ports + "\"FriendlyName\"=\"F\"\n", "", {}},
      {"no port name under Device Parameters either",
       ports + "\"FriendlyName\"=\"F\"\n",
       "Device Parameters|\"Other\"=\"x\"\n",
       {}},
      {"Device Parameters cannot be opened",
       ports + "\"FriendlyName\"=\"F\"\n",
       std::string("Device Parameters|") + kDenied + "\"PortName\"=\"COM6\"\n",
       {}},
      {"no friendly name: the port name again", ports + "\"PortName\"=\"COM5\"\n", "",
       Ports({{"COM5", "COM5"}})},
      {"texts stored without terminators",
       ports + "\"PortName\"=hex(1):43,4f,4d,37\n\"FriendlyName\"=hex(1):46,72,65,65\n", "",
       Ports({{"COM7", "Free"}})},
      {"a binary friendly name stops at its first NUL",
       ports + "\"PortName\"=\"COM8\"\n\"FriendlyName\"=hex:41,00,42\n", "", Ports({{"COM8", "A"}})},
      {"texts longer than the starting buffers",
       ports + "\"PortName\"=\"" + longPort + "\"\n\"FriendlyName\"=\"" + longFriendly + "\"\n", "",
       Ports({{longPort, longFriendly}})},
  };
}

// Each case rewrites the whole fixture with its single instance at ACPI\PNP0501\1, so nothing
// carries over between cases. The open-key count is checked per case because TearDown checks it
// only once, at the end.
TEST_P(DeviceTree, EachInstanceIsJudgedAndReportedAsItShouldBe) {
  for (const InstanceCase& c : InstanceCases()) {
    SCOPED_TRACE(c.what);
    std::string fixture = Key("ACPI\\PNP0501\\1", c.values);
    if (!c.moreKeys.empty()) {
      // For "Device Parameters|\"PortName\"=\"COM6\"\n" the bar is at index 17. That gives the key
      // "Device Parameters" and the single PortName line.
      const std::size_t bar = c.moreKeys.find('|');
      fixture += Key("ACPI\\PNP0501\\1\\" + c.moreKeys.substr(0, bar), c.moreKeys.substr(bar + 1));
    }
    UseRegistry(fixture);
    DWORD error = 0;
    EXPECT_TRUE(Discover(error));
    EXPECT_EQ(TakeReportedPorts(), c.expected);
    // Every key opened for this case, Device Parameters included, must be closed again.
    EXPECT_EQ(posix::OpenRegistryKeyCount(), 0u);
  }
}

// Three enumerators with ports and other devices between them: every port is
// reported, in the order of the keys, and at most one key per level is open.
TEST_P(DeviceTree, WalksEveryEnumeratorDeviceAndInstance) {
  // Ports come out in key order: COM1, COM2, COM7 (by ClassGUID, with its name under Device
  // Parameters), then COM12, which repeats its port name for want of a FriendlyName. The keyboard,
  // the empty HID device and the bare PCI key yield nothing.
  const std::string port = "\"Class\"=\"Ports\"\n";
  UseRegistry(Key("ACPI\\PNP0501\\0",
                  port + "\"PortName\"=\"COM1\"\n\"FriendlyName\"=\"Communications Port (COM1)\"") +
              Key("ACPI\\PNP0501\\1",
                  port + "\"PortName\"=\"COM2\"\n\"FriendlyName\"=\"Communications Port (COM2)\"") +
              Key("ACPI\\PNP0303\\0", "\"Class\"=\"Keyboard\"") + Key("HID\\Empty Device") + Key("PCI") +
              Key("USB\\VID_0403&PID_6001\\A1", "\"ClassGUID\"=\"" + std::string(kGuid) +
                                                    "\"\n\"FriendlyName\"=\"USB Serial Port (COM7)\"") +
              Key("USB\\VID_0403&PID_6001\\A1\\Device Parameters", "\"PortName\"=\"COM7\"") +
              Key("USB\\VID_10C4&PID_EA60\\0001", port + "\"PortName\"=\"COM12\""));
  DWORD error = 0;
  EXPECT_TRUE(Discover(error));
  EXPECT_EQ(TakeReportedPorts(), Ports({{"COM1", "Communications Port (COM1)"},
                                        {"COM2", "Communications Port (COM2)"},
                                        {"COM7", "USB Serial Port (COM7)"},
                                        {"COM12", "COM12"}}));
  // Root, enumerator, device, instance and Device Parameters.
  EXPECT_LE(posix::PeakOpenRegistryKeyCount(), 5u);
}

// Records "enumerator|port|friendly" for each port met. Returning 1 lets the walk go on, unlike
// StopAtOnce.
int CollectEnumerators(void* context, const FoundPort* port) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(port->enumeratorName) + "|" +
                                                             port->portName + "|" + port->friendlyName);
  return 1;
}

TEST_P(DeviceTree, ReportsTheEnumeratorAndCopesWithLongKeyNames) {
  // Long names at all three levels, the device's at 255 characters. COM4 has no FriendlyName, so
  // its entry repeats COM4.
  const std::string enumerator(200, 'E');
  const std::string device(255, 'D');
  const std::string instance(129, 'I');
  UseRegistry(
      Key(enumerator + "\\" + device + "\\" + instance, "\"Class\"=\"Ports\"\n\"PortName\"=\"COM4\"") +
      Key("ROOT\\PORTS\\0000", "\"Class\"=\"Ports\"\n\"PortName\"=\"COM5\"\n\"FriendlyName\"=\"F\""));
  std::vector<std::string> found;
  // Called directly with a callback, the walk fills only found. The global report lists stay
  // empty, as the last check shows.
  EXPECT_TRUE(ScanDeviceTree(GetParam().root, CollectEnumerators, &found));
  EXPECT_EQ(found, (std::vector<std::string>{enumerator + "|COM4|COM4", "ROOT|COM5|F"}));
  EXPECT_EQ(TakeReportedPorts(), Reported{});
}

// Counts each call and returns 0, asking the walk to end after the first port.
int StopAtOnce(void* context, const FoundPort* /*port*/) {
  ++*static_cast<int*>(context);
  return 0;
}

TEST_P(DeviceTree, ACallbackThatReturnsZeroEndsTheWalkWithSuccess) {
  UseRegistry(Key("ACPI\\PNP0501\\0", "\"Class\"=\"Ports\"\n\"PortName\"=\"COM1\"") +
              Key("ACPI\\PNP0501\\1", "\"Class\"=\"Ports\"\n\"PortName\"=\"COM2\"") +
              Key("USB\\X\\Y", "\"Class\"=\"Ports\"\n\"PortName\"=\"COM3\""));
  int calls = 0;
  // The walk still succeeds. One call shows that neither COM2 nor the USB port was reached.
  EXPECT_TRUE(ScanDeviceTree(GetParam().root, StopAtOnce, &calls));
  EXPECT_EQ(calls, 1);
}

// A key that cannot be opened ends the whole walk, at whichever level it is;
// the ports met before it stay reported.
TEST_P(DeviceTree, AnAccessDeniedKeyEndsTheWalkKeepingThePortsBeforeIt) {
  // Each case puts its locked key between a port before it (COM1) and one after it (COM9).
  // Whatever the level of the lock, only COM1 may be reported.
  const std::string port = "\"Class\"=\"Ports\"\n\"PortName\"=";
  const std::string before = Key("ACPI\\PNP0501\\0", port + "\"COM1\"");
  const std::string after = Key("ZZZ\\Device\\0", port + "\"COM9\"");
  const struct {
    const char* level;
    std::string lockedKey;
  } cases[] = {
      {"enumerator", Key("MMM", kDenied) + Key("MMM\\Device\\0", port + "\"COM5\"")},
      {"device", Key("MMM\\Device", kDenied) + Key("MMM\\Device\\0", port + "\"COM5\"")},
      {"instance", Key("MMM\\Device\\0", kDenied + port + "\"COM5\"")},
  };
  // In every case discovery fails with ERROR_ACCESS_DENIED and keeps COM1, reported as "COM1"
  // twice since it has no FriendlyName. COM5 and COM9 never appear, and no key is left open after
  // the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    UseRegistry(before + c.lockedKey + after);
    DWORD error = 0;
    EXPECT_FALSE(Discover(error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(TakeReportedPorts(), Ports({{"COM1", "COM1"}}));
    EXPECT_EQ(posix::OpenRegistryKeyCount(), 0u);
  }
}

TEST_P(DeviceTree, AMissingOrLockedRootFailsAndAnEmptyOneSucceeds) {
  DWORD error = 0;
  // Only HARDWARE exists, so neither method's root is found: ERROR_FILE_NOT_FOUND.
  UseRegistry("[HKEY_LOCAL_MACHINE\\HARDWARE]\n");
  EXPECT_FALSE(Discover(error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Root() ends "]\n\n". Dropping one newline puts kDenied on the line right after the root's
  // header, so the root itself is locked.
  UseRegistry(Root().substr(0, Root().size() - 1) + kDenied);
  EXPECT_FALSE(Discover(error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // A root with no subkeys: success, nothing reported.
  UseRegistry(Root());
  EXPECT_TRUE(Discover(error));
  EXPECT_EQ(TakeReportedPorts(), Reported{});
}

// Test instances are named Windows98 and Windows10 after the name field.
INSTANTIATE_TEST_SUITE_P(Methods, DeviceTree, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) { return info.param.name; });

}  // namespace
}  // namespace varnel::test
