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
#include "ser2net_process.h"
#include "simulator_process.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnel::test::Bytes;

constexpr int kNetworkComNumber = 200;
constexpr std::size_t kReplyLength = 11;  // FE FE E0 94 03 <5 BCD bytes> FD

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A blocking handle at 115200 8N1 whose reads return the first bytes to come.
HANDLE OpenPort(const std::string& portName) {
  const std::string device = "\\\\.\\" + portName;
  HANDLE port =
      CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "%s: cannot open (error %lu)\n", portName.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
  }
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 2000, 0, 2000};
  DCB dcb{};
  GetCommState(port, &dcb);
  if (!SetCommTimeouts(port, &timeouts) || !BuildCommDCBA("baud=115200 parity=N data=8 stop=1", &dcb) ||
      !SetCommState(port, &dcb)) {
    std::fprintf(stderr, "%s: cannot set the line (error %lu)\n", portName.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
  }
  return port;
}

std::size_t ReadSome(HANDLE port, BYTE* buffer, std::size_t size) {
  DWORD got = 0;
  return ReadFile(port, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void RoundTrips(const char* label, const std::string& portName, int count) {
  HANDLE port = OpenPort(portName);
  const Bytes request{0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  std::vector<double> micros;
  BYTE buffer[64];
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    DWORD written = 0;
    WriteFile(port, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    std::size_t got = 0;
    while (got < kReplyLength) {
      const std::size_t n = ReadSome(port, buffer + got, sizeof buffer - got);
      if (n == 0) {
        std::fprintf(stderr, "%s: no reply\n", label);
        std::exit(1);
      }
      got += n;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  CloseHandle(port);
  std::printf("%-28s round trip  p50 %8.1f us   p99 %8.1f us   (%d commands)\n", label,
              Percentile(micros, 0.5), Percentile(micros, 0.99), count);
}

void Stream(const char* label, const std::string& portName, int seconds) {
  HANDLE port = OpenPort(portName);
  BYTE buffer[4096];
  std::size_t total = 0;
  const double cpuBefore = ProcessCpuSeconds();
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) total += ReadSome(port, buffer, sizeof buffer);
  const double cpu = ProcessCpuSeconds() - cpuBefore;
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
