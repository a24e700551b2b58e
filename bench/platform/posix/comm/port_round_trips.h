// What the port benchmarks share: a blocking handle on a COM port whose
// reads return the first bytes to come, and the command -> reply round trip
// measured on it ("03" sent, the 11-byte frequency reply read), p50 and p99.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "simulator_process.h"

namespace varnel::bench {

// Ends the benchmark when the port cannot be opened: there is nothing to measure.
inline HANDLE OpenBlockingPort(const std::string& portName) {
  const std::string device = "\\\\.\\" + portName;
  HANDLE port =
      CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 2000, 0, 2000};
  if (port == INVALID_HANDLE_VALUE || !SetCommTimeouts(port, &timeouts)) {
    std::fprintf(stderr, "%s: cannot open (error %lu)\n", portName.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
  }
  return port;
}

inline std::size_t ReadSome(HANDLE port, BYTE* buffer, std::size_t size) {
  DWORD got = 0;
  return ReadFile(port, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

inline double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

inline void RoundTrips(const char* label, HANDLE port, int count) {
  constexpr std::size_t kReplyLength = 11;  // FE FE E0 94 03 <5 BCD bytes> FD
  const test::Bytes request{0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  std::vector<double> micros;
  BYTE buffer[64];
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    DWORD written = 0;
    WriteFile(port, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    std::size_t got = 0;
    while (got < kReplyLength) {
      const std::size_t n = ReadSome(port, buffer + got, sizeof buffer - got);
      if (n == 0) {
        std::fprintf(stderr, "%s: no reply to command %d\n", label, i);
        std::exit(1);
      }
      got += n;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%-32s round trip  p50 %8.1f us   p99 %8.1f us   (%d commands)\n", label,
              Percentile(micros, 0.5), Percentile(micros, 0.99), count);
}

}  // namespace varnel::bench
