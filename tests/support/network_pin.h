// Pins a COM number to a network serial port in the test's private ports.conf,
// as a user would by editing it.
#pragma once

#include <fstream>
#include <string>

#include "config/config_paths.h"

namespace varnel::test {

inline void PinNetworkPort(int comNumber, const std::string& address, const std::string& name = "") {
  posix::EnsureConfigDirectory();
  std::ofstream(posix::ConfigDirectory() / "ports.conf", std::ios::app)
      << "COM" << comNumber << " = " << address << (name.empty() ? "" : "   " + name) << "\n";
}

inline std::string LoopbackAddress(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace varnel::test
