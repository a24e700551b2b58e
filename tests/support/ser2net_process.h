// Debian's ser2net as a child process for a test: it serves one serial device
// (the simulator's pseudo-terminal) with COM-PORT-OPTION on a free loopback
// port, from a generated ser2net 4 configuration, optionally under strace so
// that a test can read the settings ser2net put on the device. It is stopped
// by its PID (from its PID file) whatever the test did.
#pragma once

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "network_pin.h"
#include "simulator_process.h"
#include "test_support.h"

namespace varnel::test {

// Whether something listens on 127.0.0.1:`port` (from /proc/net/tcp, without
// connecting: a connection would open ser2net's device).
inline bool ListensOnLoopback(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;  // LISTEN
  }
  return false;
}

class Ser2netProcess {
 public:
  // Serves `device` on `port` (a free one when 0).
  explicit Ser2netProcess(const std::string& device, bool traced = false, int port = 0)
      : port_(port != 0 ? port : FreeLoopbackPort()) {
    const std::string config = (dir_.path() / "ser2net.yaml").string();
    std::ofstream(config) << "connection: &varnel\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                          << "  connector: serialdev," << device << ",19200n81,local\n";
    std::vector<std::string> args{"-n", "-c", config, "-P", PidFile()};
    std::string program = FindOnPath("ser2net").value_or("ser2net");
    if (traced) {
      args.insert(args.begin(), {"-f", "-e", "trace=ioctl", "-o", TraceFile(), program});
      program = FindOnPath("strace").value_or("strace");
    }
    process_.emplace(program, args);
    ready_ = process_->started() && WaitUntil([&] { return ListensOnLoopback(port_) && Pid() > 0; });
  }
  ~Ser2netProcess() { Stop(); }
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;

  static bool Installed() { return FindOnPath("ser2net").has_value(); }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // Ends ser2net at once, as a crash or a power cut of the shack computer would.
  void Kill() { Stop(); }

  // ser2net's ioctl calls so far, one per line (empty unless traced).
  std::string Trace() const {
    std::ifstream file(TraceFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string PidFile() const { return (dir_.path() / "ser2net.pid").string(); }
  std::string TraceFile() const { return (dir_.path() / "ioctl.trace").string(); }

  pid_t Pid() const {
    pid_t pid = 0;
    std::ifstream(PidFile()) >> pid;
    return pid;
  }

  // SIGKILL: ser2net may sit out a SIGTERM while it holds a connection.
  void Stop() {
    if (!process_) return;
    if (const pid_t pid = Pid(); pid > 0) ::kill(pid, SIGKILL);
    process_->WaitForExit();  // strace, when traced, ends with its tracee
    process_.reset();
  }

  ScopedTempDir dir_;
  int port_;
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace varnel::test
