// HKEY_LOCAL_MACHINE: the view built from the port map, read-only, and the
// fixture that tests put in its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/user_notices.h"
#include "registry/open_key_counts.h"
#include "registry/registry_machine_view.h"
#include "registry_test_support.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// Turns a value into a plain string for comparison, with angle-bracketed tags for a missing key, a
// missing value or data that is not text, so a failed expectation shows which step went wrong.
// Only REG_SZ data ending in a zero byte counts as text, and that final zero is dropped: the data
// {'C','O','M','3',0} gives "COM3".
std::string TextOf(const posix::RegistryKey* key, std::string_view name) {
  if (key == nullptr) return "<no key>";
  const posix::RegistryValue* value = key->FindValue(name);
  if (value == nullptr) return "<no value>";
  if (value->type != REG_SZ || value->data.empty() || value->data.back() != 0) return "<not text>";
  return std::string(value->data.begin(), value->data.end() - 1);
}

// Builds the HKEY_LOCAL_MACHINE tree straight from a PortMap, with no Reg* calls, and checks both
// places a port appears: a device key under SYSTEM\CURRENTCONTROLSET\ENUM, reached by bus,
// identity and instance, and a value in HARDWARE\DEVICEMAP\SERIALCOMM. The first field of each
// entry is the COM number, so 3 becomes "COM3".
TEST(MachineRegistry, EveryPortOfTheMapHasItsDeviceKeyAndSerialCommValue) {
  posix::PortMap map;
  map.ports = {
      {3, "/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller (/dev/ttyUSB0)", "USB", "VID_10C4&PID_EA60",
       "0001", false},
      {4, "/dev/ttyS0", "Serial port (/dev/ttyS0)", "ACPI", "PNP0501", "0", false},
      {12, "/dev/pts/4", "Simulated CI-V transceiver", "", "", "", true},
      {13, "/dev/pts/5", "", "PTY", "odd\\device", "same", true},
      {14, "/dev/pts/6", "Second", "PTY", "odd\\device", "same", true},
  };
  const auto root = posix::BuildMachineRegistry(map);
  const posix::RegistryKey* enumKey = posix::FindKey(*root, {"SYSTEM", "CURRENTCONTROLSET", "ENUM"});
  ASSERT_NE(enumKey, nullptr);

  const posix::RegistryKey* usb = posix::FindKey(*enumKey, {"USB", "VID_10C4&PID_EA60", "0001"});
  EXPECT_EQ(TextOf(usb, "Class"), "Ports");
  EXPECT_EQ(TextOf(usb, "ClassGUID"), "{4D36E978-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(TextOf(usb, "FriendlyName"), "CP2102 USB to UART Bridge Controller (/dev/ttyUSB0)");
  // PortName is not on the instance key itself; it sits one level down, under "Device Parameters".
  EXPECT_EQ(TextOf(usb, "PortName"), "<no value>");
  EXPECT_EQ(TextOf(usb->FindSubKey("Device Parameters"), "PortName"), "COM3");

  EXPECT_EQ(TextOf(posix::FindKey(*enumKey, {"ACPI", "PNP0501", "0"}), "PortName"), "COM4");

  // Missing identities get stand-ins; names that are no key names are mended;
  // two ports with one identity stay two instances.
  const posix::RegistryKey* bare = posix::FindKey(*enumKey, {"ROOT", "PORTS", "COM12"});
  // The third port has an empty bus, identity and instance, so its key goes under ROOT\PORTS, and
  // its port name "COM12" is used as the instance.
  EXPECT_EQ(TextOf(bare, "PortName"), "COM12");
  EXPECT_EQ(TextOf(bare, "FriendlyName"), "Simulated CI-V transceiver");
  // The identity "odd\device" holds a backslash, which would split it into two key levels; it is
  // found as "odd_device" instead, with an underscore in place of the backslash.
  const posix::RegistryKey* odd = posix::FindKey(*enumKey, {"PTY", "odd_device"});
  ASSERT_NE(odd, nullptr);
  // Ports 13 and 14 share bus, identity and instance "same", yet there are two sub-keys, so the
  // second port does not overwrite the first.
  ASSERT_EQ(odd->SubKeyCount(), 2u);
  EXPECT_EQ(TextOf(&odd->SubKeyAt(0), "FriendlyName"), "COM13");  // no friendly name: the port name
  // In this case the second sub-key belongs to port 14, so the instances follow the order of the
  // ports in the map.
  EXPECT_EQ(TextOf(&odd->SubKeyAt(1), "PortName"), "COM14");

  const posix::RegistryKey* serialComm = posix::FindKey(*root, {"HARDWARE", "DEVICEMAP", "SERIALCOMM"});
  ASSERT_NE(serialComm, nullptr);
  // A SERIALCOMM value name is "\Device\" followed by the device path with "/dev/" dropped and
  // each slash turned into a backslash: "/dev/pts/4" gives "\Device\pts\4".
  EXPECT_EQ(TextOf(serialComm, "\\Device\\ttyUSB0"), "COM3");
  EXPECT_EQ(TextOf(serialComm, "\\Device\\ttyS0"), "COM4");
  EXPECT_EQ(TextOf(serialComm, "\\Device\\pts\\4"), "COM12");
  // Five ports give five values. Ports 13 and 14 share an identity but have different device
  // paths, so neither value replaces the other.
  EXPECT_EQ(serialComm->Values().size(), 5u);
}

// Each test writes a .reg file into its own temporary folder and installs it in place of
// HKEY_LOCAL_MACHINE. TearDown removes it, so no later test sees it.
class MachineFixture : public ::testing::Test {
 protected:
  // A test can call this more than once. Each call rewrites the same machine.reg and installs it
  // again, which AnOpenKeyKeepsTheViewItWasOpenedIn relies on. Because this helper returns void, a
  // failed ASSERT_TRUE ends only Use, not the test.
  void Use(const std::string& text) {
    const auto file = dir_.path() / "machine.reg";
    WriteFileText(file, text);
    ASSERT_TRUE(posix::SetMachineRegistryFixture(file));
  }
  void TearDown() override { posix::ClearMachineRegistryFixture(); }

 private:
  ScopedTempDir dir_;
};

// Reads succeed and ignore case in both key paths and value names. Writes fail with
// ERROR_ACCESS_DENIED through every route: an opened key, the root handle, an open that asks for
// write rights, and creating a new key.
TEST_F(MachineFixture, BelowTheMachineEveryWriteFailsWithAccessDenied) {
  // In the C string, each "\\\\" becomes two backslashes in the file, and the .reg reader turns
  // those into one, so the value name is "\Device\Serial0".
  Use("REGEDIT4\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial0\"="
      "\"COM1\"\n");
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", 0, KEY_READ, key.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key.get(), "\\device\\serial0"), "COM1");
  EXPECT_EQ(SetText(key.get(), "\\Device\\Serial1", "COM2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "Anything", "x"), ERROR_ACCESS_DENIED);

  ScopedKey other;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_WRITE, other.out()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_ALL_ACCESS, other.out()),
            ERROR_ACCESS_DENIED);
  // Creating a key that does not exist yet is refused even when only KEY_READ is asked for, at the
  // root and under an opened key alike.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr,
                            other.out(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(key.get(), "Sub", 0, nullptr, 0, KEY_READ, nullptr, other.out(), nullptr),
            ERROR_ACCESS_DENIED);
  // An existing key asked for reading only is simply opened.
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, nullptr, 0, KEY_READ, nullptr, other.out(),
                            &disposition),
            ERROR_SUCCESS);
  // The disposition confirms that nothing was created.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
}

// The line "; varnel-fixture: access-denied" under a key header marks that key. RegEnumKeyExA
// still lists it as the first sub-key of SYSTEM, but opening it fails and leaves the handle null.
TEST_F(MachineFixture, AMarkedKeyRefusesToOpenButIsStillListed) {
  Use("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Locked]\n; varnel-fixture: access-denied\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Locked\\Inside]\n");
  ScopedKey system;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, system.out()), ERROR_SUCCESS);
  char name[64];
  // The length is both input and output: the buffer size goes in, and the length of the name comes
  // back.
  DWORD length = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(system.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Locked");
  ScopedKey locked;
  EXPECT_EQ(RegOpenKeyExA(system.get(), name, 0, KEY_READ, locked.out()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(locked.get(), nullptr);
}

// SYSTEM is opened under the first fixture, and then the fixture is replaced. Enumerating through
// the old handle still shows "A", while a fresh open from the root finds "B", so a handle keeps
// the tree it was opened from.
TEST_F(MachineFixture, AnOpenKeyKeepsTheViewItWasOpenedIn) {
  Use("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\A]\n");
  ScopedKey system;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, system.out()), ERROR_SUCCESS);
  Use("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\B]\n");
  char name[64];
  DWORD length = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(system.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "A");
  ScopedKey fresh;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\B", 0, KEY_READ, fresh.out()), ERROR_SUCCESS);
}

// A missing file is refused, and so is a file whose keys belong to HKEY_CURRENT_USER; in both
// cases SetMachineRegistryFixture returns false.
TEST(MachineRegistryFixture, AnUnreadableFixtureChangesNothing) {
  ScopedTempDir dir;
  EXPECT_FALSE(posix::SetMachineRegistryFixture(dir.path() / "missing.reg"));
  WriteFileText(dir.path() / "bad.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n");
  EXPECT_FALSE(posix::SetMachineRegistryFixture(dir.path() / "bad.reg"));
}

// Unusable ports.conf lines, each with the reason it is told on standard error.
struct BadPinLine {
  // The line exactly as it is written in ports.conf.
  const char* text;
  // The text expected after "line N: " in the message printed to standard error.
  const char* reason;
};

const BadPinLine kBadPinLines[] = {
    {"this is not a pin", "expected \"COMn = /dev/device [name]\""},
    {"COM0 = /dev/ttyS0", "\"COM0\" is not a port name from COM1 to COM255"},
    {"COM256 = /dev/ttyS0", "\"COM256\" is not a port name from COM1 to COM255"},
    {"LPT1 = /dev/ttyS0", "\"LPT1\" is not a port name from COM1 to COM255"},
    {"COM9 = ttyS0",
     "COM9 needs an absolute device path or a network address (rfc2217://host:port, tcp://host:port, "
     "icom://user@host[:port])"},
    {"COM9 =",
     "COM9 needs an absolute device path or a network address (rfc2217://host:port, tcp://host:port, "
     "icom://user@host[:port])"},
    {"COM12 = rfc2217://shack-pi",
     "COM12 needs an absolute device path or a network address (rfc2217://host:port, tcp://host:port, "
     "icom://user@host[:port])"},
    {"COM10 = /dev/no-such-device", "/dev/no-such-device does not exist"},
    {"COM11 = /etc/passwd", "/etc/passwd is not a character device"},
};

TEST(MachineRegistryPortProblems, EachIsToldOnceWithFileLineAndReasonAndTheUserOnce) {
  ScopedConfigHome config;
  std::string text = "COM5 = /dev/null\n";
  for (const BadPinLine& bad : kBadPinLines) text += std::string(bad.text) + "\n";
  text += "COM5 = /dev/zero\n";
  WriteFileText(posix::PinFilePath(), text);
  const std::string file = posix::PinFilePath().string();

  ::testing::internal::CaptureStderr();
  ScopedKey key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, key.out()),
            ERROR_SUCCESS);
  const std::string told = ::testing::internal::GetCapturedStderr();
  int line = 1;
  for (const BadPinLine& bad : kBadPinLines) {
    ++line;
    const std::string expected =
        "varnel: " + file + ": line " + std::to_string(line) + ": " + bad.reason + "\n";
    EXPECT_NE(told.find(expected), std::string::npos) << expected << "not in:\n" << told;
  }
  ++line;
  const std::string repeated =
      "varnel: " + file + ": line " + std::to_string(line) + ": COM5 is already pinned on line 1\n";
  EXPECT_NE(told.find(repeated), std::string::npos) << told;

  const std::vector<std::string> notices = posix::TakeUserNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(file), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("(2, 3, 4, 5, 6, 7, 8, 9, 10, 11)"), std::string::npos) << notices[0];

  // Looked at again, unchanged: nothing more.
  ::testing::internal::CaptureStderr();
  // A second open, with the file unchanged, prints nothing and leaves no notice, so problems are
  // not reported again on every read.
  ScopedKey again;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, again.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(posix::TakeUserNotices().empty());
}

TEST(MachineRegistryPortProblems, AnUnreadableFileIsToldAndTheUserToldItWasNotRead) {
  ScopedConfigHome config;
  // A folder in the place of ports.conf makes the file unreadable, yet opening SERIALCOMM still
  // succeeds.
  std::filesystem::create_directories(posix::PinFilePath());  // a folder in its place
  ::testing::internal::CaptureStderr();
  ScopedKey key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, key.out()),
            ERROR_SUCCESS);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("varnel: " + posix::PinFilePath().string() + " is a folder"), std::string::npos)
      << told;
  const std::vector<std::string> notices = posix::TakeUserNotices();
  ASSERT_EQ(notices.size(), 1u);
  // The notice text is in Italian; the check looks for its phrase saying the file was not read.
  EXPECT_NE(notices[0].find("non è stato letto"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace varnel::test
