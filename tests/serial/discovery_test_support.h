// Runs discovery against a registry fixture and collects what it reports.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kernel/version_override.h"
#include "registry/open_key_counts.h"
#include "registry/registry_machine_view.h"
#include "serial/port_discovery.h"
#include "test_support.h"

namespace varnel::test {

struct Reported {
  std::vector<std::string> displayNames;
  std::vector<std::string> names;
  bool operator==(const Reported&) const = default;
};

inline void PrintTo(const Reported& reported, std::ostream* out) {
  *out << "{";
  for (std::size_t i = 0; i < reported.displayNames.size(); ++i)
    *out << " [" << reported.displayNames[i] << "]";
  *out << " }";
}

inline Reported TakeReportedPorts() {
  Reported reported;
  EXPECT_EQ(g_portDisplayNames.GetSize(), g_portNames.GetSize());
  for (int i = 0; i < g_portDisplayNames.GetSize(); ++i)
    reported.displayNames.emplace_back(g_portDisplayNames[i]);
  for (int i = 0; i < g_portNames.GetSize(); ++i) reported.names.emplace_back(g_portNames[i]);
  g_portDisplayNames.RemoveAll();
  g_portNames.RemoveAll();
  return reported;
}

// {"COM3", "F"} -> display "COM3 - F ", name "COM3".
inline Reported Ports(std::initializer_list<std::pair<std::string, std::string>> ports) {
  Reported reported;
  for (const auto& [name, friendly] : ports) {
    reported.displayNames.push_back(name + " - " + friendly + " ");
    reported.names.push_back(name);
  }
  return reported;
}

// Puts a REGEDIT4 fixture (keys under HKEY_LOCAL_MACHINE) in place of the
// machine's view, and checks after each test that every key was closed.
class DiscoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_portDisplayNames.RemoveAll();
    g_portNames.RemoveAll();
    posix::ResetPeakOpenRegistryKeyCount();
  }
  void TearDown() override {
    EXPECT_EQ(posix::OpenRegistryKeyCount(), 0u) << "a registry key was left open";
    posix::ClearMachineRegistryFixture();
    posix::ClearWindowsVersionOverride();
    g_portDisplayNames.RemoveAll();
    g_portNames.RemoveAll();
  }
  void UseRegistry(const std::string& text) {
    const auto file = dir_.path() / "machine.reg";
    std::ofstream(file, std::ios::binary) << "REGEDIT4\n\n" << text;
    ASSERT_TRUE(posix::SetMachineRegistryFixture(file)) << text;
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace varnel::test
