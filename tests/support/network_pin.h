// Network serial ports in tests: pins in the test's private ports.conf, and
// loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/config_paths.h"

namespace varnel::test {

// Rewrites ports.conf so that exactly one line pins COM<comNumber>: each line starting with
// "COM<n> = " is dropped, the rest keep their order, and the new pin goes at the end, with the
// name after three spaces when one is given.
inline void PinNetworkPort(int comNumber, const std::string& address, const std::string& name = "") {
  posix::EnsureConfigDirectory();
  const auto file = posix::ConfigDirectory() / "ports.conf";
  const std::string pin = "COM" + std::to_string(comNumber) + " = ";
  std::string kept;
  std::ifstream in(file);
  // A missing file reads as empty, so the first pin creates it.
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(pin)) kept += line + "\n";
  }
  in.close();
  std::ofstream(file) << kept << pin << address << (name.empty() ? "" : "   " + name) << "\n";
}

// A loopback port nobody listens on just now.
inline int FreeLoopbackPort() {
  // Binding to port 0 lets the system choose a free port, and getsockname reports which one it
  // chose. Once the socket is closed, something else may take that port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string LoopbackAddress(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace varnel::test
