// Receive benchmark over a pseudo-terminal. Prints, from one run:
//  - the worker's pattern (WaitCommEvent, ClearCommError, one-byte ReadFile
//    until the queue is empty) on a stream of several MB: throughput, CPU
//    seconds per MB, and system calls per received byte (counted by the kernel
//    for the receiving thread and the port's I/O thread);
//  - a plain 4 KiB read() loop on the same stream: the physical limit;
//  - the context switches of a waiting receiver and the port's I/O thread over
//    a silent interval (an idle port should cost none).
// Usage: comm_receive_bench [megabytes, default 8] [silent seconds, default 3]
#include <fcntl.h>
#include <linux/perf_event.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "ports/port_map.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

BYTE PatternByte(std::size_t i) { return static_cast<BYTE>((i * 7) % 251); }

// A kernel counter for the calling thread and the threads it starts later
// (their counts join once they end); -1 when perf events are not allowed.
int OpenCounter(std::uint32_t type, std::uint64_t config) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = type;
  attr.config = config;
  attr.inherit = 1;
  attr.exclude_kernel = 0;
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

int OpenSyscallCounter() {
  std::ifstream id("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
  std::uint64_t config = 0;
  if (!(id >> config)) return -1;
  return OpenCounter(PERF_TYPE_TRACEPOINT, config);
}

std::int64_t ReadCounter(int fd) {
  std::uint64_t value = 0;
  if (fd < 0 || read(fd, &value, sizeof value) != sizeof value) return -1;
  return static_cast<std::int64_t>(value);
}

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
};

void Feed(int master, std::size_t total) {
  std::vector<BYTE> block(64 * 1024);
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = std::min(block.size(), total - sent);
    for (std::size_t i = 0; i < n; ++i) block[i] = PatternByte(sent + i);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = write(master, block.data() + done, n - done);
      if (w > 0) done += static_cast<std::size_t>(w);
    }
    sent += n;
  }
}

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;
  std::int64_t syscalls = -1;
  bool intact = true;
};

void Print(const char* name, const Figures& f, std::size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-34s %8.1f MB/s   CPU %.4f s/MB", name, mb / f.seconds, f.cpuSeconds / mb);
  if (f.syscalls >= 0) {
    std::printf("   %lld system calls, %.5f per byte", static_cast<long long>(f.syscalls),
                static_cast<double>(f.syscalls) / static_cast<double>(bytes));
  } else {
    std::printf("   system calls: not countable here (perf events not allowed)");
  }
  std::printf("%s\n", f.intact ? "" : "   DATA MISMATCH");
}

HANDLE OpenPinnedPort(const std::string& slave) {
  const auto number = varnel::posix::PinToFreeComNumber(slave, "benchmark pty");
  if (!number) return INVALID_HANDLE_VALUE;
  const std::string name = "\\\\.\\COM" + std::to_string(*number);
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

void Configure(HANDLE port) {
  SetupComm(port, 256, 256);
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 1000, 1000};
  SetCommTimeouts(port, &timeouts);
  SetCommMask(port, EV_RXCHAR | EV_CTS);
  DCB dcb{};
  GetCommState(port, &dcb);
  BuildCommDCBA("baud=115200 parity=N data=8 stop=1", &dcb);
  SetCommState(port, &dcb);
  PurgeComm(port, 0xF);
}

// The worker's loop as the serial port object runs it: wait on stop, I/O
// event and send request; on the I/O event read byte by byte under the lock.
class PatternReceiver {
 public:
  explicit PatternReceiver(HANDLE port) : port_(port) {
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    send_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&lock_);
  }
  ~PatternReceiver() {
    DeleteCriticalSection(&lock_);
    CloseHandle(overlapped_.hEvent);
    CloseHandle(stop_);
    CloseHandle(send_);
  }
  void Stop() { SetEvent(stop_); }

  // Receives until `total` bytes came or Stop(); returns whether they were intact.
  bool Run(std::size_t total) {
    HANDLE handles[3] = {stop_, overlapped_.hEvent, send_};
    bool intact = true;
    while (received_ < total) {
      DWORD events = 0;
      if (WaitCommEvent(port_, &events, &overlapped_)) {
        if (Queued() == 0) continue;
      }
      const DWORD which = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0) break;
      if (which != WAIT_OBJECT_0 + 1) continue;
      DWORD mask = 0;
      GetCommMask(port_, &mask);
      EnterCriticalSection(&lock_);
      DWORD queued = Queued();
      LeaveCriticalSection(&lock_);
      while (queued > 0) {
        BYTE byte = 0;
        DWORD read = 0;
        EnterCriticalSection(&lock_);
        BOOL ok = ReadFile(port_, &byte, 1, &read, &overlapped_);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
          ok = GetOverlappedResult(port_, &overlapped_, &read, TRUE);
        LeaveCriticalSection(&lock_);
        if (ok && read == 1) {
          intact = intact && byte == PatternByte(received_);
          ++received_;
        }
        EnterCriticalSection(&lock_);
        queued = Queued();
        LeaveCriticalSection(&lock_);
      }
    }
    return intact;
  }

 private:
  DWORD Queued() {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(port_, &errors, &status) ? status.cbInQue : 0;
  }

  HANDLE port_;
  OVERLAPPED overlapped_{};
  HANDLE stop_;
  HANDLE send_;
  CRITICAL_SECTION lock_;
  std::size_t received_ = 0;
};

Figures MeasurePattern(std::size_t total) {
  Pty pty;
  Figures figures;
  std::atomic<bool> ready{false};
  std::thread receiver([&] {
    // Counters first, so that the port's I/O thread (started by CreateFileA)
    // inherits them.
    const int syscalls = OpenSyscallCounter();
    const int cpu = OpenCounter(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
    HANDLE port = OpenPinnedPort(pty.slave);
    if (port == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot open the pty as a COM port: %u\n", GetLastError());
      std::exit(1);
    }
    Configure(port);
    const std::int64_t syscallsBefore = ReadCounter(syscalls);
    ready = true;
    const auto start = Clock::now();
    {
      PatternReceiver pattern(port);
      figures.intact = pattern.Run(total);
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    CloseHandle(port);  // the I/O thread ends: its counts join ours
    if (syscalls >= 0) figures.syscalls = ReadCounter(syscalls) - syscallsBefore;
    figures.cpuSeconds = cpu >= 0 ? static_cast<double>(ReadCounter(cpu)) / 1e9 : 0;
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Feed(pty.master, total);
  receiver.join();
  close(pty.master);
  return figures;
}

Figures MeasurePlainRead(std::size_t total) {
  Pty pty;
  Figures figures;
  const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios2 t{};
  ioctl(fd, TCGETS2, &t);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ioctl(fd, TCSETS2, &t);
  std::thread feeder([&] { Feed(pty.master, total); });
  const int syscalls = OpenSyscallCounter();
  const int cpu = OpenCounter(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
  const std::int64_t before = ReadCounter(syscalls);
  const std::int64_t cpuBefore = ReadCounter(cpu);
  const auto start = Clock::now();
  std::vector<BYTE> buffer(4096);
  std::size_t received = 0;
  while (received < total) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) figures.intact = figures.intact && buffer[i] == PatternByte(received + i);
    received += static_cast<std::size_t>(n);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (syscalls >= 0) figures.syscalls = ReadCounter(syscalls) - before;
  figures.cpuSeconds = cpu >= 0 ? static_cast<double>(ReadCounter(cpu) - cpuBefore) / 1e9 : 0;
  feeder.join();
  close(fd);
  close(pty.master);
  return figures;
}

long ContextSwitches(int tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

void MeasureSilence(int seconds) {
  Pty pty;
  std::atomic<int> receiverTid{0};
  std::atomic<int> ioTid{0};
  std::atomic<bool> opened{false};
  PatternReceiver* pattern = nullptr;
  std::thread receiver([&] {
    receiverTid = static_cast<int>(gettid());
    const std::set<int> before = varnel::test::ThreadIds();
    HANDLE port = OpenPinnedPort(pty.slave);
    for (int tid : varnel::test::ThreadIds()) {
      if (!before.contains(tid)) ioTid = tid;
    }
    Configure(port);
    PatternReceiver local(port);
    pattern = &local;
    opened = true;
    local.Run(SIZE_MAX);
    CloseHandle(port);
  });
  while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let both threads settle into their waits
  const long before = ContextSwitches(receiverTid) + ContextSwitches(ioTid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = ContextSwitches(receiverTid) + ContextSwitches(ioTid);
  std::printf("%-34s %ld context switches of the waiting receiver and the I/O thread in %d s of silence\n",
              "idle open port", after - before, seconds);
  pattern->Stop();
  receiver.join();
  close(pty.master);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int silentSeconds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t total = megabytes * 1000 * 1000;
  // Pins go to a private configuration folder, never the user's port map.
  char folder[] = "/tmp/varnel-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);

  std::printf("Receiving %zu MB over a pseudo-terminal\n", megabytes);
  Print("worker pattern (1-byte ReadFile)", MeasurePattern(total), total);
  Print("plain 4 KiB read() loop", MeasurePlainRead(total), total);
  MeasureSilence(silentSeconds);
  std::filesystem::remove_all(folder);
  return 0;
}
