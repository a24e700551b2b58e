// What a hostile network serial port server costs Varnel's memory: a port
// opened through the Win32 calls against a server inside this program, and
// the process's peak resident memory (VmHWM) over each case, measured from
// what was resident before it:
//
//   option flood:          IAC DO/WILL for options Varnel refuses, from a
//                          server that reads none of the refusals;
//   acknowledgement flood: COM-PORT-OPTION acknowledgements nobody asked for,
//                          with values other than those in force;
//   stopped reader:        10,000 commands (a purge, then 512 bytes, as the
//                          worker sends them) to a server that reads nothing
//                          meanwhile, each write given 1 ms.
//
// Usage: network_flood_bench [flood-megabytes]   (default 300)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_com_port_server.h"
#include "network_pin.h"
#include "platform/win32.h"
#include "test_support.h"

namespace {

using varnel::test::FakeComPortServer;
using Bytes = FakeComPortServer::Bytes;
namespace telnet = varnel::posix::telnet;

constexpr int kComNumber = 201;
constexpr char kDeviceName[] = "\\\\.\\COM201";

HANDLE OpenPort(FakeComPortServer& server) {
  varnel::test::PinNetworkPort(kComNumber, varnel::test::LoopbackAddress("rfc2217", server.port()));
  return CreateFileA(kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

struct Measure {
  std::size_t before;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Measure() {
    const varnel::test::PeakMemoryReset reset = varnel::test::ResetPeakMemory();
    if (!reset.problem.empty()) std::printf("the peak below is not a fresh one: %s\n", reset.problem.c_str());
    before = reset.peak;
  }
  void Print(const char* what, std::size_t sent, const char* outcome) const {
    const std::size_t peak = varnel::test::PeakMemory();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %8.1f MB sent  peak RSS +%7.1f MB  %6.2f s  %s\n", what,
                static_cast<double>(sent) / 1e6, static_cast<double>(peak > before ? peak - before : 0) / 1e6,
                seconds, outcome);
  }
};

void OptionFlood(std::size_t size) {
  FakeComPortServer server;
  HANDLE port = OpenPort(server);
  if (port == INVALID_HANDLE_VALUE) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE floodDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetCommMask(port, EV_RXCHAR);
  DWORD events = 0;
  WaitCommEvent(port, &events, &overlapped);
  const Measure measure;
  std::size_t sent = 0;
  // The flood ends when the server has sent it all, or when the port, closed,
  // lets go of the connection.
  std::thread flood([&] {
    sent = server.Flood({telnet::kIac, telnet::kDo, 99, telnet::kIac, telnet::kWill, 98}, size, false);
    SetEvent(floodDone);
  });
  const HANDLE ends[] = {overlapped.hEvent, floodDone};
  const bool lost = WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(port);
  flood.join();
  measure.Print("option flood", sent, lost ? "connection ended" : "connection kept");
  CloseHandle(floodDone);
  CloseHandle(overlapped.hEvent);
}

void AcknowledgementFlood(std::size_t size) {
  FakeComPortServer server;
  HANDLE port = OpenPort(server);
  if (port == INVALID_HANDLE_VALUE) return;
  const Measure measure;
  const Bytes acknowledgements{
      telnet::kIac, telnet::kSb, telnet::kComPortOption, 102, 5, telnet::kIac, telnet::kSe,
      telnet::kIac, telnet::kSb, telnet::kComPortOption, 103, 4, telnet::kIac, telnet::kSe};
  const std::size_t sent = server.Flood(acknowledgements, size, true);
  // A data byte behind the flood: read, the flood has been read too.
  server.SendData({0x42});
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 60000, 0, 0};
  SetCommTimeouts(port, &timeouts);
  BYTE byte = 0;
  DWORD n = 0;
  const bool read = ReadFile(port, &byte, 1, &n, &overlapped) ||
                    (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &overlapped, &n, TRUE));
  measure.Print("acknowledgement flood", sent, read && n == 1 ? "connection kept" : "connection ended");
  CloseHandle(overlapped.hEvent);
  CloseHandle(port);
}

void StoppedReader() {
  FakeComPortServer server;
  HANDLE port = OpenPort(server);
  if (port == INVALID_HANDLE_VALUE) return;
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 0, 1};
  SetCommTimeouts(port, &timeouts);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const Bytes command(512, 0x5A);
  const Measure measure;
  std::size_t written = 0;
  bool failed = false;
  {
    const auto stopped = server.StopReading();
    for (int i = 0; i < 10000 && !failed; ++i) {
      PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
      DWORD n = 0;
      failed = !(WriteFile(port, command.data(), static_cast<DWORD>(command.size()), &n, &overlapped) ||
                 (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &overlapped, &n, TRUE)));
      written += n;
    }
  }
  measure.Print("stopped reader", written, failed ? "a write failed" : "every write completed or timed out");
  CloseHandle(overlapped.hEvent);
  CloseHandle(port);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  varnel::test::ScopedConfigHome home;
  OptionFlood(megabytes * 1000 * 1000);
  AcknowledgementFlood(megabytes * 1000 * 1000);
  StoppedReader();
  return 0;
}
