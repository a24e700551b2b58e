// Pins a COM number to a network serial port in the test's private ports.conf,
// as a user would by editing it: any earlier pin of that number goes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "config/config_paths.h"

namespace varnel::test {

inline void PinNetworkPort(int comNumber, const std::string& address, const std::string& name = "") {
  posix::EnsureConfigDirectory();
  const auto file = posix::ConfigDirectory() / "ports.conf";
  const std::string pin = "COM" + std::to_string(comNumber) + " = ";
  std::string kept;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(pin)) kept += line + "\n";
  }
  in.close();
  std::ofstream(file) << kept << pin << address << (name.empty() ? "" : "   " + name) << "\n";
}

inline std::string LoopbackAddress(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace varnel::test
