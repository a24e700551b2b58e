// Discovery on the live view of this machine: what the port map holds is what
// discovery reports, a pseudo-terminal pinned in the map included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "discovery_test_support.h"
#include "ports/port_map.h"

namespace varnel::test {
namespace {

// Opens a pseudo-terminal master and, only if grantpt and unlockpt succeed, keeps the slave's
// path. On any failure slavePath stays empty, which the test asserts against. The destructor
// closes the master, so the slave exists only while the object lives, and copying is deleted so
// the descriptor is closed once.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      if (const char* name = ptsname(master_)) slavePath_ = name;
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_;
  std::string slavePath_;
};

// Discovery's order need not follow the port map's, so lists are compared sorted.
std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

class LiveView : public DiscoveryFixture {};

TEST_F(LiveView, DiscoveryReportsEveryPortOfThePortMap) {
  ScopedConfigHome home;
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.slavePath().empty());
  std::filesystem::create_directories(home.dir.path() / "varnel");
  // The text after the path is the friendly name. The test later expects discovery to show it with
  // the slave path in parentheses.
  std::ofstream(home.dir.path() / "varnel" / "ports.conf")
      << "COM47 = " << terminal.slavePath() << "   Varnel live test port\n";

  // Expected ports come from the loaded map itself, so ports this machine already has are covered
  // too, not only COM47.
  const posix::PortMap map = posix::LoadPortMap();
  Reported expected;
  for (const posix::SerialPortEntry& port : map.ports) {
    const std::string name = "COM" + std::to_string(port.comNumber);
    expected.displayNames.push_back(name + " - " + port.friendlyName + " ");
    expected.names.push_back(name);
  }

  EXPECT_TRUE(EnumerateSerialPorts());  // NT 10: the device tree
  const Reported reported = TakeReportedPorts();
  EXPECT_EQ(Sorted(reported.displayNames), Sorted(expected.displayNames));
  EXPECT_EQ(Sorted(reported.names), Sorted(expected.names));
  const std::string pinned = "COM47 - Varnel live test port (" + terminal.slavePath() + ") ";
  EXPECT_NE(std::find(reported.displayNames.begin(), reported.displayNames.end(), pinned),
            reported.displayNames.end());

  // The NT 4 method reads the same ports from the serial-port map.
  posix::OverrideWindowsVersion(VER_PLATFORM_WIN32_NT, 4, 0);
  // Only names are compared for the NT 4 method, since its display names come from the map's data
  // alone.
  EXPECT_TRUE(EnumerateSerialPorts());
  EXPECT_EQ(Sorted(TakeReportedPorts().names), Sorted(expected.names));
}

}  // namespace
}  // namespace varnel::test
