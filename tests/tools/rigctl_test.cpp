// Debian's rigctl (Hamlib, a CI-V client written by others) drives the
// simulator as an IC-7300, Hamlib model 3073.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "simulator_process.h"

namespace varnel::test {
namespace {

struct RigctlResult {
  std::optional<int> exitCode;
  std::string output;
};

RigctlResult Rigctl(const std::string& rigctl, const std::string& port,
                    const std::vector<std::string>& command) {
  std::vector<std::string> args = {"-m", "3073", "-r", port, "-s", "19200"};
  args.insert(args.end(), command.begin(), command.end());
  ChildProcess child(rigctl, args);
  RigctlResult result;
  result.output = child.ReadAll();
  result.exitCode = child.WaitForExit();
  return result;
}

class RigctlDrivesTheSimulator : public testing::TestWithParam<bool> {};

TEST_P(RigctlDrivesTheSimulator, ReadsAndSetsFrequencyAndMode) {
  const auto rigctl = FindOnPath("rigctl");
  if (!rigctl) GTEST_SKIP() << "rigctl not installed (Debian package libhamlib-utils); skipping";

  std::vector<std::string> options = {"--no-register"};
  if (GetParam()) options.push_back("--echo");  // Hamlib notices the echo and skips it
  SimulatorProcess simulator(options);
  ASSERT_TRUE(simulator.ready());
  const std::string& port = simulator.ptyPath();

  auto result = Rigctl(*rigctl, port, {"f"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "14074000\n");

  result = Rigctl(*rigctl, port, {"F", "7100000"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  result = Rigctl(*rigctl, port, {"f"});
  EXPECT_EQ(result.output, "7100000\n");

  // The passband is Hamlib's to report (it reads the filter width with a
  // command the simulator does not model), so only the mode is checked.
  result = Rigctl(*rigctl, port, {"M", "CW", "500"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  result = Rigctl(*rigctl, port, {"m"});
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')), "CW");

  result = Rigctl(*rigctl, port, {"M", "USB", "3000"});
  EXPECT_EQ(result.exitCode, 0);
  result = Rigctl(*rigctl, port, {"m"});
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')), "USB");

  // One session with several commands over the same open port.
  result = Rigctl(*rigctl, port, {"F", "21074000", "f", "M", "PKTUSB", "2400", "m"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')), "21074000");
  EXPECT_NE(result.output.find("PKTUSB"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Bus, RigctlDrivesTheSimulator, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithEcho" : "WithoutEcho"; });

}  // namespace
}  // namespace varnel::test
