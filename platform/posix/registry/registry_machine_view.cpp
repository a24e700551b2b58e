#include "registry/registry_machine_view.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/win32_registry.h"
#include "kernel/thread_suspension.h"
#include "kernel/user_notices.h"
#include "registry/registry_text.h"

namespace varnel::posix {
namespace {

constexpr std::string_view kHiveName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

struct FixtureState {
  std::mutex mutex;  // taken through KernelLock
  std::shared_ptr<const RegistryKey> fixture;
};

FixtureState& Fixture() {
  static FixtureState* state = new FixtureState;  // never destroyed: used until the process ends
  return *state;
}

std::vector<BYTE> TextData(std::string_view text) {
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Device identities come from sysfs and the user's pins: anything that is no
// valid key name is made into one.
std::string KeyNameFrom(std::string_view text, std::string_view otherwise) {
  std::string name(text.substr(0, kMaxKeyNameLength));
  for (char& ch : name) {
    if (!IsValidKeyName(std::string_view(&ch, 1))) ch = '_';
  }
  return name.empty() ? std::string(otherwise) : name;
}

RegistryKey& KeyAt(RegistryKey& root, std::string_view path) {
  RegistryKey* key = &root;
  const auto names = SplitKeyPath(path);
  for (const std::string& name : *names) key = &key->SubKeyOrCreate(name);
  return *key;
}

// "\Device\ttyUSB0" for /dev/ttyUSB0, "\Device\pts\3" for /dev/pts/3.
std::string SerialCommValueName(const SerialPortEntry& port) {
  std::string device = port.devicePath;
  if (device.starts_with("/dev/")) device.erase(0, 5);
  for (char& ch : device) {
    if (ch == '/')
      ch = '\\';
    else if (!IsValidValueName(std::string_view(&ch, 1)))
      ch = '_';
  }
  return "\\Device\\" + device;
}

// ports.conf problems are told when they change, not at every look at the
// port map: each on standard error with the file, line and reason, and the
// user once in the window, in its language, pointing there.
void ReportPortMapProblems(const std::vector<PortMapProblem>& problems) {
  static std::mutex mutex;  // taken through KernelLock
  static std::vector<std::string> reported;
  std::vector<std::string> messages;
  for (const PortMapProblem& problem : problems) messages.push_back(problem.message);
  {
    KernelLock lock(mutex);
    if (messages == reported) return;
    reported = messages;
  }
  const std::string file = PinFilePath().string();
  std::set<int> lineNumbers;
  bool unreadable = false;
  for (const PortMapProblem& problem : problems) {
    if (problem.line == 0) {
      std::fprintf(stderr, "varnel: %s\n", problem.message.c_str());
      unreadable = true;
    } else {
      std::fprintf(stderr, "varnel: %s: %s\n", file.c_str(), problem.message.c_str());
      lineNumbers.insert(problem.line);
    }
  }
  std::string lines;
  for (int line : lineNumbers) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
  if (unreadable) {
    PostUserNotice("Il file delle porte " + file +
                   " non è stato letto: le porte che vi sono assegnate non compaiono. Il motivo è scritto "
                   "sullo standard error (avviare Varnel da un terminale).");
  } else if (!lines.empty()) {
    PostUserNotice(
        "Nel file delle porte " + file + " alcune righe non sono state usate (" + lines +
        "). Il motivo di ciascuna è scritto sullo standard error (avviare Varnel da un terminale).");
  }
}

}  // namespace

std::unique_ptr<RegistryKey> BuildMachineRegistry(const PortMap& map) {
  auto root = std::make_unique<RegistryKey>(std::string(kHiveName));
  RegistryKey& serialComm = KeyAt(*root, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  RegistryKey& enumRoot = KeyAt(*root, "SYSTEM\\CurrentControlSet\\Enum");
  for (const SerialPortEntry& port : map.ports) {
    const std::string portName = "COM" + std::to_string(port.comNumber);
    RegistryKey& device = enumRoot.SubKeyOrCreate(KeyNameFrom(port.enumerator, "ROOT"))
                              .SubKeyOrCreate(KeyNameFrom(port.deviceId, "PORTS"));
    std::string instanceName = KeyNameFrom(port.instanceId, portName);
    if (device.FindSubKey(instanceName) != nullptr)
      instanceName = KeyNameFrom(instanceName + "&" + portName, portName);
    RegistryKey& instance = device.SubKeyOrCreate(instanceName);
    instance.SetValue("Class", REG_SZ, TextData("Ports"));
    instance.SetValue("ClassGUID", REG_SZ, TextData(kPortsClassGuid));
    instance.SetValue("FriendlyName", REG_SZ,
                      TextData(port.friendlyName.empty() ? portName : port.friendlyName));
    // Windows keeps the port name of USB serial devices with the driver's parameters.
    RegistryKey& portNameKey =
        NamesEqual(port.enumerator, "USB") ? instance.SubKeyOrCreate("Device Parameters") : instance;
    portNameKey.SetValue("PortName", REG_SZ, TextData(portName));

    std::string valueName = SerialCommValueName(port);
    if (serialComm.FindValue(valueName) != nullptr) valueName += "#" + portName;
    serialComm.SetValue(valueName, REG_SZ, TextData(portName));
  }
  return root;
}

std::shared_ptr<const RegistryKey> MachineRegistrySnapshot() {
  {
    FixtureState& state = Fixture();
    KernelLock guard(state.mutex);
    if (state.fixture) return state.fixture;
  }
  PortMap map;
  {
    // The port map's files are read under a lock shared with other programs
    // and threads; a thread stopped there would hold them all up.
    ScopedSuspendDeferral deferral;
    map = LoadPortMap();
  }
  ReportPortMapProblems(map.problems);
  return BuildMachineRegistry(map);
}

bool SetMachineRegistryFixture(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  RegistryParseResult parsed =
      ParseRegistryText(text.str(), kHiveName, RegistryTextOptions{.acceptAccessMarkers = true});
  if (!parsed.root) return false;
  FixtureState& state = Fixture();
  KernelLock guard(state.mutex);
  state.fixture = std::move(parsed.root);
  return true;
}

void ClearMachineRegistryFixture() {
  FixtureState& state = Fixture();
  KernelLock guard(state.mutex);
  state.fixture.reset();
}

}  // namespace varnel::posix
