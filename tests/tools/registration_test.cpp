// The simulator's entry in the port map: there while it runs, gone however it
// is stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ports/port_map.h"
#include "simulator_process.h"

namespace varnel::test {
namespace {

// Returns the number after a leading "COM", so "COM12" gives 12; any name without that prefix
// gives 0, and so does "COM" followed by no digits.
int ComNumber(const std::string& portName) {
  if (portName.rfind("COM", 0) != 0) return 0;
  return std::atoi(portName.c_str() + 3);
}

// Scans the ports in order and returns the first entry with that number, or null if none has it;
// the pointer lives only as long as `map`.
const posix::SerialPortEntry* FindEntry(const posix::PortMap& map, int comNumber) {
  for (const auto& entry : map.ports) {
    if (entry.comNumber == comNumber) return &entry;
  }
  return nullptr;
}

class SimulatorRegistration : public testing::TestWithParam<int> {};  // the stop signal; 0: end of stdin

TEST_P(SimulatorRegistration, EntryLivesAsLongAsTheSimulator) {
  ScopedConfigHome home;
  SimulatorProcess simulator({"--address", "A4"});
  ASSERT_TRUE(simulator.ready());
  const int comNumber = ComNumber(simulator.portName());
  // A zero here means the simulator reported a name that is not a COM port; streaming the name
  // shows which one.
  ASSERT_GT(comNumber, 0) << simulator.portName();

  // While the simulator runs, its COM number must resolve to the pty it opened.
  EXPECT_EQ(posix::DevicePathForComNumber(comNumber), std::filesystem::path(simulator.ptyPath()));
  const auto map = posix::LoadPortMap();
  const auto* entry = FindEntry(map, comNumber);
  ASSERT_NE(entry, nullptr);
  // The port map adds the device path to the name it was given.
  EXPECT_THAT(entry->friendlyName, testing::StartsWith("Simulated CI-V transceiver IC-7300 (addr A4h)"));
  EXPECT_TRUE(entry->pinned);

  // A parameter of 0 stops the simulator by closing its stdin; any other value is sent as that
  // signal.
  if (GetParam() == 0) {
    simulator.CloseStdin();
  } else {
    simulator.Signal(GetParam());
  }
  // Each of the three ways of stopping must end in exit status 0.
  ASSERT_EQ(simulator.WaitForExit(), 0);
  // Once the process is gone, the COM number no longer leads to its pty, so the entry went away
  // with it.
  EXPECT_NE(posix::DevicePathForComNumber(comNumber), std::filesystem::path(simulator.ptyPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SimulatorRegistration, testing::Values(SIGTERM, SIGINT, 0), [](const auto& info) {
      return std::string(info.param == SIGTERM ? "Sigterm" : info.param == SIGINT ? "Sigint" : "StdinEof");
    });

struct NameCase {
  const char* label;
  std::vector<std::string> args;
  std::string name;
};

// Lets gtest print a case by its label alone in failure messages.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SimulatorName : public testing::TestWithParam<NameCase> {};

// The port list names the model the simulator's read ID gives.
TEST_P(SimulatorName, NamesTheModelItPlays) {
  ScopedConfigHome home;
  SimulatorProcess simulator(GetParam().args);
  ASSERT_TRUE(simulator.ready());
  const auto ports = posix::LoadPortMap();
  const auto* entry = FindEntry(ports, ComNumber(simulator.portName()));
  ASSERT_NE(entry, nullptr);
  // The entry's name is the model's name followed by the pty path in parentheses.
  EXPECT_THAT(entry->friendlyName, testing::StartsWith(GetParam().name + " (" + simulator.ptyPath() + ")"));
}

INSTANTIATE_TEST_SUITE_P(
    Models, SimulatorName,
    testing::Values(
        NameCase{"Default", {}, "Simulated CI-V transceiver IC-7300 (addr 94h)"},
        NameCase{"Ic7300Mk2", {"--model", "B6"}, "Simulated CI-V transceiver IC-7300MK2 (addr B6h)"},
        NameCase{"MovedIc705",
                 {"--model", "A4", "--address", "50"},
                 "Simulated CI-V transceiver IC-705 (addr 50h)"},
        NameCase{"UnknownModel", {"--model", "5C"}, "Simulated CI-V transceiver model ID 5Ch (addr 5Ch)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Two simulators run at once and must register under different COM names, each resolving to its
// own pty.
TEST(SimulatorRegistration, TwoSimulatorsGetTwoPorts) {
  ScopedConfigHome home;
  SimulatorProcess first({});
  SimulatorProcess second({"--address", "88"});
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());
  EXPECT_NE(first.portName(), second.portName());
  EXPECT_EQ(posix::DevicePathForComNumber(ComNumber(first.portName())),
            std::filesystem::path(first.ptyPath()));
  EXPECT_EQ(posix::DevicePathForComNumber(ComNumber(second.portName())),
            std::filesystem::path(second.ptyPath()));
}

}  // namespace
}  // namespace varnel::test
