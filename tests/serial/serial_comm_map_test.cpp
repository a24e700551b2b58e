// The NT 4 scan of HARDWARE\DEVICEMAP\SERIALCOMM, and the choice of method by
// the Windows version.
#include <gtest/gtest.h>

#include <string>

#include "discovery_test_support.h"

namespace varnel::test {
namespace {

// Header of the map key. Each case appends its value lines.
constexpr const char* kSerialComm = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";

class SerialCommMap : public DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    // NT 4.0 selects the SERIALCOMM scan for every test in this fixture.
    posix::OverrideWindowsVersion(VER_PLATFORM_WIN32_NT, 4, 0);
  }
};

TEST_F(SerialCommMap, EveryValueIsAPortNamedByItsData) {
  // Each value is reported with its data as both port name and friendly name; the value name is
  // never shown. The long name (108 characters) and long data (66 characters) must still come
  // through whole.
  const std::string longName = "\\\\Device\\\\" + std::string(100, 'N');
  const std::string longData = "COM10 " + std::string(60, 'd');
  UseRegistry(std::string(kSerialComm) + "\"\\\\Device\\\\Serial0\"=\"COM1\"\n" +  //
              "\"" + longName + "\"=\"" + longData + "\"\n" +                      //
              "\"\\\\Device\\\\VCP0\"=hex(1):43,4f,4d,37\n" +                      // no terminator
              "\"\\\\Device\\\\Empty\"=\"\"\n");
  SetLastError(0);
  EXPECT_TRUE(EnumerateSerialPorts());
  // Values are reported in fixture order, even empty data as an empty port, and the scan opens at
  // most the one map key.
  EXPECT_EQ(TakeReportedPorts(), Ports({{"COM1", "COM1"}, {longData, longData}, {"COM7", "COM7"}, {"", ""}}));
  EXPECT_LE(posix::PeakOpenRegistryKeyCount(), 1u);
}

// A missing map key and an empty one both succeed with nothing reported.
TEST_F(SerialCommMap, AMissingOrEmptyMapIsASuccessWithoutPorts) {
  for (const std::string& fixture :
       {std::string("[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP]\n"), std::string(kSerialComm)}) {
    SCOPED_TRACE(fixture);
    UseRegistry(fixture);
    EXPECT_TRUE(EnumerateSerialPorts());
    EXPECT_EQ(TakeReportedPorts(), Reported{});
  }
}

TEST_F(SerialCommMap, AMapThatCannotBeOpenedFailsWithItsError) {
  // The denied line stands inside the map key, so its COM1 value must never be read.
  UseRegistry(std::string(kSerialComm) +
              "; varnel-fixture: access-denied\n\"\\\\Device\\\\Serial0\"=\"COM1\"\n");
  SetLastError(0);
  EXPECT_FALSE(EnumerateSerialPorts());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(TakeReportedPorts(), Reported{});
}

// SERIALCOMM ports carry an empty enumerator name. Returning 0 asks the scan to stop after the
// first value.
int CountAndStop(void* context, const FoundPort* port) {
  ++*static_cast<int*>(context);
  EXPECT_STREQ(port->enumeratorName, "");
  return 0;
}

TEST_F(SerialCommMap, ACallbackThatReturnsZeroEndsTheScanWithSuccess) {
  UseRegistry(std::string(kSerialComm) + "\"a\"=\"COM1\"\n\"b\"=\"COM2\"\n");
  int calls = 0;
  EXPECT_TRUE(ScanSerialCommMap(CountAndStop, &calls));
  EXPECT_EQ(calls, 1);
}

// One fixture with a port in each place tells which method ran.
class MethodChoice : public DiscoveryFixture {};

// Each method's root holds its own port, so the one reported names the method that ran: ENUM gives
// COM1, SERIALCOMM gives COM2 and SYSTEM\CurrentControlSet\Enum gives COM3.
TEST_F(MethodChoice, TheWindowsVersionPicksTheMethod) {
  UseRegistry(std::string(kSerialComm) + "\"\\\\Device\\\\Serial0\"=\"COM2\"\n\n" +
              "[HKEY_LOCAL_MACHINE\\ENUM\\ROOT\\PORTS\\0]\n\"Class\"=\"Ports\"\n\"PortName\"=\"COM1\"\n\n" +
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS\\0]\n\"Class\"=\"Ports\"\n"
              "\"PortName\"=\"COM3\"\n");
  const struct {
    DWORD platformId, major, minor;
    BOOL result;
    // The Windows platform at 4.10 uses ENUM, NT 4 uses SERIALCOMM, and NT 5 and NT 10 use the
    // device tree. NT 3.51, Win32s and the unknown platform id 3 fail.
    const char* port;  // null: nothing reported, last error 1150
  } cases[] = {
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, TRUE, "COM1"},  // Windows 98
      {VER_PLATFORM_WIN32_NT, 4, 0, TRUE, "COM2"},       {VER_PLATFORM_WIN32_NT, 5, 0, TRUE, "COM3"},
      {VER_PLATFORM_WIN32_NT, 10, 0, TRUE, "COM3"},      {VER_PLATFORM_WIN32_NT, 3, 51, FALSE, nullptr},
      {VER_PLATFORM_WIN32s, 3, 11, FALSE, nullptr},      {3, 10, 0, FALSE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platformId << " " << c.major << "." << c.minor);
    posix::OverrideWindowsVersion(c.platformId, c.major, c.minor);
    // Cleared so that the ERROR_OLD_WIN_VERSION checked below comes from this call.
    SetLastError(0);
    EXPECT_EQ(EnumerateSerialPorts(), c.result);
    if (c.port != nullptr) {
      // No FriendlyName in any root, so the port name is reported twice.
      EXPECT_EQ(TakeReportedPorts(), Ports({{c.port, c.port}}));
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
      EXPECT_EQ(TakeReportedPorts(), Reported{});
    }
  }
}

}  // namespace
}  // namespace varnel::test
