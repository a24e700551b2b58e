// Debian's wfserver (package wfview), a real server of Icom's LAN protocol, as
// a child process for a test: the simulator on a pseudo-terminal is its
// radio, and it serves it on three UDP ports of its own (control, CI-V,
// audio) from a generated settings file with one account. wfserver binds
// every interface, so tests only ever connect to it on loopback.
//
// What the harness heeds: wfserver's standard input stays open (at its end
// wfserver spins a core); it is ready only once its log says it has found its
// rig (before that it tells clients the radio is not available); its output
// goes to files, which nobody has to keep reading. After more than 2 s
// without bytes from its radio it drops the next frame it sends it, so tests
// that pass through it leave no quiet gap that long between commands.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "simulator_process.h"
#include "test_support.h"

namespace varnel::test {

// Three consecutive UDP ports that are free on every interface, the first of
// them returned; 0 when none were found.
inline int FreeUdpPortTriple() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fds[3] = {-1, -1, -1};
    int base = 0;
    bool bound = true;
    for (int i = 0; i < 3 && bound; ++i) {
      fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(static_cast<std::uint16_t>(i == 0 ? 0 : base + i));
      socklen_t size = sizeof address;
      bound = ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), size) == 0;
      if (bound && i == 0) {
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &size);
        base = ntohs(address.sin_port);
        bound = base < 65533;
      }
    }
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    if (bound) return base;
  }
  return 0;
}

class WfserverProcess {
 public:
  // Serves the simulator started with `simulatorArgs` (besides --no-register)
  // to the account `user` / `password`.
  WfserverProcess(const std::string& user, const std::string& password,
                  std::vector<std::string> simulatorArgs = {})
      : controlPort_(FreeUdpPortTriple()) {
    simulatorArgs.push_back("--no-register");
    simulator_.emplace(simulatorArgs);
    if (!simulator_->ready() || controlPort_ == 0) return;
    std::ofstream(Path("wfserver.ini")) << "[General]\nAudioSystem=0\n\n"
                                        << "[Radios]\n1\\RigName=<NONE>\n1\\RigCIVuInt=0\n"
                                        << "1\\SerialPortRadio=" << simulator_->ptyPath() << "\n"
                                        << "1\\SerialPortBaud=19200\n1\\ForceRTSasPTT=false\n"
                                        << "1\\AudioInput=default\n1\\AudioOutput=default\nsize=1\n\n"
                                        << "[Server]\nServerEnabled=true\n"
                                        << "ServerControlPort=" << controlPort_ << "\n"
                                        << "ServerCivPort=" << controlPort_ + 1 << "\n"
                                        << "ServerAudioPort=" << controlPort_ + 2 << "\n"
                                        << "Users\\1\\Username=" << user << "\n"
                                        << "Users\\1\\Password=" << password << "\n"
                                        << "Users\\1\\UserType=0\nUsers\\size=1\n";
    // Through a shell only to send its output to a file; its standard
    // input is the pipe the harness holds open.
    const std::string command = "exec " + FindOnPath("wfserver").value_or("wfserver") + " -d -s " +
                                Path("wfserver.ini") + " -l " + Path("wfserver.log") + " > " +
                                Path("wfserver.out") + " 2>&1";
    process_.emplace("/bin/sh", std::vector<std::string>{"-c", command});
    ready_ = process_->started() &&
             WaitUntil([&] { return Log().find("Received rigCapabilities") != std::string::npos; });
  }
  ~WfserverProcess() { Kill(); }
  WfserverProcess(const WfserverProcess&) = delete;
  WfserverProcess& operator=(const WfserverProcess&) = delete;

  static bool Installed() { return FindOnPath("wfserver").has_value(); }

  bool ready() const { return ready_; }
  int controlPort() const { return controlPort_; }
  // The pin for the account `user`: "icom://user@127.0.0.1:port".
  std::string Address(const std::string& user) const {
    return "icom://" + user + "@127.0.0.1:" + std::to_string(controlPort_);
  }

  // Ends wfserver at once, as a crash or a power cut would.
  void Kill() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    process_->WaitForExit();
    process_.reset();
  }

  // wfserver's log so far.
  std::string Log() const {
    std::ifstream file(Path("wfserver.log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  ScopedTempDir dir_;
  int controlPort_;
  std::optional<SimulatorProcess> simulator_;
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace varnel::test
