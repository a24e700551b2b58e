// A radio on the network (icom://) through Debian's wfserver on loopback,
// beside the same simulator on its own pseudo-terminal, through the Win32
// calls the program makes:
//
//   round trip: "03" sent, the 11-byte frequency reply read, one at a time:
//               p50 and p99 in microseconds, through wfserver and direct;
//   idle:       connected through wfserver and silent for some seconds:
//               this process's processor time (pings, idles, the protocol's
//               timers) as a share of one core;
//   scope:      490-byte frames (a scope's sweep line) at 30 a second from the
//               simulator's own LAN mode, for some seconds, read through the
//               icom:// port: frames received whole (in order, once), broken
//               ones, and how many were sent; this process's processor time.
//
// Usage: lan_port_bench [round-trips] [idle-seconds] [scope-seconds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "civ_sim/stream_frames.h"
#include "credentials/credential_store.h"
#include "network_pin.h"
#include "platform/win32.h"
#include "port_round_trips.h"
#include "simulator_process.h"
#include "test_support.h"
#include "wfserver_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnel::test::Bytes;

constexpr int kLanComNumber = 201;
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-pass";

// The radio behind COM`kLanComNumber`: `address`, with the password given for this run.
std::string PinRadio(const std::string& address) {
  varnel::test::PinNetworkPort(kLanComNumber, address);
  char target[256] = {};
  const std::string portName = "COM" + std::to_string(kLanComNumber);
  QueryDosDeviceA(portName.c_str(), target, sizeof target);
  varnel::posix::credentials::HoldPending(target, varnel::posix::credentials::Secret(kPassword), false);
  varnel::posix::credentials::ConfirmPending(target, true);
  return portName;
}

void Idle(HANDLE port, int seconds) {
  const double before = varnel::test::ProcessCpuSeconds();
  const auto wallBefore = Clock::now();
  // Nothing is read or written: only the protocol's own traffic goes on.
  BYTE buffer[64];
  COMMTIMEOUTS quiet{MAXDWORD, 0, static_cast<DWORD>(seconds) * 1000, 0, 0};
  SetCommTimeouts(port, &quiet);
  varnel::bench::ReadSome(port, buffer, sizeof buffer);
  const double cpu = varnel::test::ProcessCpuSeconds() - before;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::printf("%-32s connected and idle %.1f s: %.3f CPU s, %.3f%% of a core\n", "wfserver on loopback", wall,
              cpu, 100.0 * cpu / wall);
}

// What a scope stream's reader got: each piece up to an FD is a whole frame
// (the next one in order, of its length) or not.
struct ScopeCount {
  std::size_t whole = 0;
  std::size_t broken = 0;  // cut, garbled, out of order or seen twice
  std::uint32_t next = 0;  // the sequence number of the frame expected next
  Bytes piece;

  void Take(const BYTE* bytes, std::size_t size, std::size_t frameLength) {
    for (std::size_t i = 0; i < size; ++i) {
      piece.push_back(bytes[i]);
      if (bytes[i] != 0xFD) continue;
      const auto sequence = varnel::civsim::StreamFrameSequence(piece);
      if (sequence && piece.size() == frameLength && *sequence == next) {
        ++whole;
        ++next;
      } else {
        ++broken;
      }
      piece.clear();
    }
  }
};

void Scope(int seconds) {
  constexpr std::size_t kFrameLength = 490;
  constexpr int kFramesPerSecond = 30;
  const std::size_t sent = static_cast<std::size_t>(kFramesPerSecond * seconds);
  varnel::test::ScopedTempDir dir;
  std::vector<std::string> args = varnel::test::LanArguments(dir.path(), kUser, kPassword);
  args.insert(args.end(), {"--stream", std::to_string(kFrameLength) + ":" + std::to_string(sent), "--rate",
                           std::to_string(kFrameLength * kFramesPerSecond)});
  varnel::test::SimulatorProcess simulator(args, varnel::test::Stderr::kCaptured);  // its log: a few lines
  if (!simulator.ready()) std::exit(1);
  const std::string address = "icom://" + std::string(kUser) + "@" + simulator.lanAddress() + ":" +
                              std::to_string(simulator.lanControlPort());
  HANDLE port = varnel::bench::OpenBlockingPort(PinRadio(address));
  const double before = varnel::test::ProcessCpuSeconds();
  const auto wallBefore = Clock::now();
  ScopeCount count;
  BYTE buffer[4096];
  // Until every frame sent is accounted for, or nothing has come for the
  // read's 2 s: the stream has ended, and the rest was lost.
  while (count.whole + count.broken < sent) {
    const std::size_t n = varnel::bench::ReadSome(port, buffer, sizeof buffer);
    if (n == 0) break;
    count.Take(buffer, n, kFrameLength);
  }
  const double cpu = varnel::test::ProcessCpuSeconds() - before;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  CloseHandle(port);
  std::printf(
      "%-32s scope frames of %zu bytes, %d a second, for %d s: %zu whole of %zu sent, %zu broken, %zu lost;"
      " %.3f CPU s in %.1f s, %.3f%% of a core\n",
      "simulator's LAN mode", kFrameLength, kFramesPerSecond, seconds, count.whole, sent, count.broken,
      sent - std::min(sent, count.whole + count.broken), cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int scopeSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  setenv("VARNEL_BUILD_DIR", VARNEL_DEFAULT_BUILD_DIR, 0);
  if (!varnel::test::WfserverProcess::Installed()) {
    std::fprintf(stderr, "wfserver is not installed (Debian package wfview)\n");
    return 1;
  }
  varnel::test::ScopedConfigHome home;
  {
    varnel::test::SimulatorProcess simulator({});
    varnel::test::WfserverProcess server(kUser, kPassword);
    if (!simulator.ready() || !server.ready()) return 1;
    HANDLE direct = varnel::bench::OpenBlockingPort(simulator.portName());
    varnel::bench::RoundTrips("local pseudo-terminal", direct, roundTrips);
    CloseHandle(direct);
    HANDLE lan = varnel::bench::OpenBlockingPort(PinRadio(server.Address(kUser)));
    varnel::bench::RoundTrips("wfserver on loopback", lan, roundTrips);
    Idle(lan, idleSeconds);
    CloseHandle(lan);
  }
  Scope(scopeSeconds);
  return 0;
}
