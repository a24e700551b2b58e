// Discovery runs while the main window opens, so it has to be quick: the time
// of one discovery against a machine with 256 serial ports among other devices
// (target: under 50 ms), by each method, plus building the machine view of a
// 256-port map and one discovery on this machine's own live view.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/version_override.h"
#include "registry/registry_machine_view.h"
#include "registry/registry_text.h"
#include "serial/port_discovery.h"

namespace {

using namespace varnel::posix;

// Ports get COM numbers 1 to 256, and each discovery run must find exactly this many, or the bench
// stops.
constexpr int kPorts = 256;
// Instances of another class added to the device tree, so discovery has to pass over them to find
// the ports.
constexpr int kOtherDevices = 512;
// An odd count, so times[size / 2] in Report is the true middle run: index 25, with 25 runs on
// each side.
constexpr int kRuns = 51;

// Even indices become USB bridges on /dev/ttyUSBn and odd ones /dev/ttySn, with ACPI when i % 4 is
// 1 and PTY when it is 3: i=0 gives COM1 on /dev/ttyUSB0, i=1 gives COM2 on /dev/ttyS1 (ACPI), and
// i=3 gives COM4 on /dev/ttyS3 (PTY).
PortMap SyntheticPortMap() {
  PortMap map;
  for (int i = 0; i < kPorts; ++i) {
    SerialPortEntry port;
    port.comNumber = i + 1;
    if (i % 2 == 0) {
      port.devicePath = "/dev/ttyUSB" + std::to_string(i);
      port.enumerator = "USB";
      port.deviceId = "VID_10C4&PID_EA60";
      port.instanceId = "SERIAL" + std::to_string(i);
      port.friendlyName = "CP2102 USB to UART Bridge Controller (" + port.devicePath + ")";
    } else {
      port.devicePath = "/dev/ttyS" + std::to_string(i);
      port.enumerator = i % 4 == 1 ? "ACPI" : "PTY";
      port.deviceId = "PNP0501";
      port.instanceId = std::to_string(i);
      port.friendlyName = "Communications Port (" + port.devicePath + ")";
    }
    map.ports.push_back(port);
  }
  return map;
}

// The ports plus devices of other classes, as a real device tree has them.
std::unique_ptr<RegistryKey> SyntheticMachine() {
  // The ports come from the map's own machine view, and the other devices are added beside them
  // under Enum.
  auto root = BuildMachineRegistry(SyntheticPortMap());
  RegistryKey& enumRoot =
      root->SubKeyOrCreate("SYSTEM").SubKeyOrCreate("CurrentControlSet").SubKeyOrCreate("Enum");
  const char* enumerators[] = {"PCI", "HID", "USB", "ACPI", "SWD"};
  for (int i = 0; i < kOtherDevices; ++i) {
    // The path is enumerator i % 5, then DEV_ i % 37, then INSTANCEi. For example, i=40 gives
    // PCI\DEV_3\INSTANCE40. Instance names are unique, so there are 512 distinct keys.
    RegistryKey& instance = enumRoot.SubKeyOrCreate(enumerators[i % 5])
                                .SubKeyOrCreate("DEV_" + std::to_string(i % 37))
                                .SubKeyOrCreate("INSTANCE" + std::to_string(i));
    const std::string className = "System";
    // The Class value holds the text "System" followed by its terminating zero byte.
    instance.SetValue("Class", 1, std::vector<BYTE>(className.begin(), className.end() + 1));
  }
  return root;
}

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, const std::function<void()>& run) {
  std::vector<double> times;
  // Each of the kRuns calls is timed on its own, and the sorted times give the median, the minimum
  // and the maximum.
  for (int i = 0; i < kRuns; ++i) times.push_back(Milliseconds(run));
  std::sort(times.begin(), times.end());
  std::printf("%-58s median %8.3f ms   min %8.3f ms   max %8.3f ms\n", what, times[times.size() / 2],
              times.front(), times.back());
}

// Both lists are emptied first, so the count checked below comes from this run alone. A negative
// expectedPorts skips the check.
void Discover(int expectedPorts) {
  g_portDisplayNames.RemoveAll();
  g_portNames.RemoveAll();
  EnumerateSerialPorts();
  if (expectedPorts >= 0 && g_portNames.GetSize() != expectedPorts) {
    std::fprintf(stderr, "discovery found %d ports, not %d\n", g_portNames.GetSize(), expectedPorts);
    std::exit(1);
  }
}

}  // namespace

int main() {
  // mkdtemp rewrites the XXXXXX in place, so the name has to sit in a writable array.
  char folder[] = "/tmp/varnel-discovery-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path fixture = std::filesystem::path(folder) / "machine.reg";
  // The synthetic machine is written as registry text under HKEY_LOCAL_MACHINE, and discovery then
  // reads it in place of this machine.
  std::ofstream(fixture, std::ios::binary) << FormatRegistryText(*SyntheticMachine(), "HKEY_LOCAL_MACHINE");
  if (!SetMachineRegistryFixture(fixture)) return 1;

  std::printf("Discovery with %d serial ports among %d device instances (target: under 50 ms)\n", kPorts,
              kPorts + kOtherDevices);
  // The overridden version picks the discovery method: 10 for the device tree and 4 for the
  // serial-port map, as the two labels say.
  OverrideWindowsVersion(2, 10, 0);
  Report("device tree (Windows NT 5 and later)", [] { Discover(kPorts); });
  OverrideWindowsVersion(2, 4, 0);
  Report("serial-port map (Windows NT 4)", [] { Discover(kPorts); });
  // The map is built once outside the timing, so only BuildMachineRegistry itself is measured.
  ClearMachineRegistryFixture();
  const PortMap map = SyntheticPortMap();
  Report("building the machine view of a 256-port map", [&] { BuildMachineRegistry(map); });

  ClearWindowsVersionOverride();
  // No override or fixture is left, so this run discovers the real machine, whose port count is
  // not known beforehand.
  Report("live view of this machine (port map, view, device tree)", [] { Discover(-1); });
  // g_portNames still holds what the last live run found.
  std::printf("(this machine has %d serial ports in its port map)\n", g_portNames.GetSize());

  std::filesystem::remove_all(folder);
  return 0;
}
