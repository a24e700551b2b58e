// A network serial port through ser2net on loopback, beside the same
// simulator on its local pseudo-terminal, through the Win32 calls:
//
//   round trip: "03" sent, the 11-byte frequency reply read, one at a time:
//               p50 and p99 in microseconds;
//   stream:     the simulator's 11-byte frames at 11,520 bytes/s (a
//               115200-baud line, 10 bits a byte) read for some seconds:
//               this process's processor seconds per MB received.
//
// Usage: network_port_bench [round-trips] [stream-seconds]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network_pin.h"
#include "platform/win32.h"
#include "port_round_trips.h"
#include "ser2net_process.h"
#include "simulator_process.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNetworkComNumber = 200;
// At 115200 8N1, on a blocking handle whose reads return the first bytes to come.
HANDLE OpenPort(const std::string& portName) {
  HANDLE port = varnel::bench::OpenBlockingPort(portName);
  DCB dcb{};
  GetCommState(port, &dcb);
  if (!BuildCommDCBA("baud=115200 parity=N data=8 stop=1", &dcb) || !SetCommState(port, &dcb)) {
    std::fprintf(stderr, "%s: cannot set the line (error %lu)\n", portName.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
  }
  return port;
}

void RoundTrips(const char* label, const std::string& portName, int count) {
  HANDLE port = OpenPort(portName);
  varnel::bench::RoundTrips(label, port, count);
  CloseHandle(port);
}

void Stream(const char* label, const std::string& portName, int seconds) {
  HANDLE port = OpenPort(portName);
  BYTE buffer[4096];
  std::size_t total = 0;
  const double cpuBefore = varnel::test::ProcessCpuSeconds();
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) total += varnel::bench::ReadSome(port, buffer, sizeof buffer);
  const double cpu = varnel::test::ProcessCpuSeconds() - cpuBefore;
  CloseHandle(port);
  const double megabytes = static_cast<double>(total) / 1e6;
  std::printf("%-28s 115200-baud stream  %.3f MB in %d s   %.2f CPU s/MB   %.2f%% of a core\n", label,
              megabytes, seconds, cpu / megabytes, 100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int streamSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  setenv("VARNEL_BUILD_DIR", VARNEL_DEFAULT_BUILD_DIR, 0);
  if (!varnel::test::Ser2netProcess::Installed()) {
    std::fprintf(stderr, "ser2net is not installed (scripts/install-deps)\n");
    return 1;
  }
  varnel::test::ScopedConfigHome home;
  const std::string networkPort = "COM" + std::to_string(kNetworkComNumber);
  {
    varnel::test::SimulatorProcess simulator({});
    varnel::test::Ser2netProcess server(simulator.ptyPath());
    if (!simulator.ready() || !server.ready()) return 1;
    varnel::test::PinNetworkPort(kNetworkComNumber, server.Address());
    RoundTrips("local pseudo-terminal", simulator.portName(), roundTrips);
    RoundTrips("ser2net on loopback", networkPort, roundTrips);
  }
  {
    varnel::test::SimulatorProcess simulator({"--stream", "11", "--rate", "11520"});
    varnel::test::Ser2netProcess server(simulator.ptyPath());
    if (!simulator.ready() || !server.ready()) return 1;
    varnel::test::PinNetworkPort(kNetworkComNumber, server.Address());
    Stream("local pseudo-terminal", simulator.portName(), streamSeconds);
    Stream("ser2net on loopback", networkPort, streamSeconds);
  }
  return 0;
}
