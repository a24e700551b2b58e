/*
 * Measures processor time and context switches for this process, for its other threads, or for
 * another process read from /proc. It then turns them into per-megabyte, per-second and per-frame
 * rates. WatchUntilIdle calls the caller's look and usage functions every 20 ms and keeps every
 * result as a Sample. It stops once progress has stood still long enough. LastArrival,
 * BestOneSecondRate and SampleAt then read that time-ordered list. WatchUntilIdle always returns
 * at least one sample.
 */
#include "process_usage.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace varnel::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies while progress is still 0; once anything has arrived, kStreamIdleEnd takes over.
constexpr auto kFirstArrivalBound = 15s;
constexpr auto kWatchStep = 20ms;

// The processor time comes from the CPU-time clocks, exact to the nanosecond
// for a process and for a thread alike (getrusage's are scaled apart).
Usage UsageOf(clockid_t clock, int who) {
  timespec cpu{};
  clock_gettime(clock, &cpu);
  rusage usage{};
  getrusage(who, &usage);
  // For example, 2 s and 500000000 ns give 2.5 seconds.
  return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9,
          usage.ru_nvcsw + usage.ru_nivcsw};
}

}  // namespace

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

Rates RatesOf(const Usage& used, double seconds, double frames, std::size_t frameLength) {
  // For example, 100000 frames of 11 bytes make 1.1 MB, so 0.55 CPU seconds gives 0.5 seconds per
  // MB.
  const double megabytes = frames * static_cast<double>(frameLength) / 1e6;
  const auto switches = static_cast<double>(used.contextSwitches);
  return {used.cpuSeconds / megabytes, 100 * used.cpuSeconds / seconds, switches / seconds,
          switches / frames};
}

Usage UsageOfProcess() { return UsageOf(CLOCK_PROCESS_CPUTIME_ID, RUSAGE_SELF); }

// The thread is read first, so that the process figure includes all of it.
Usage UsageOfOtherThreads() {
  const Usage own = UsageOf(CLOCK_THREAD_CPUTIME_ID, RUSAGE_THREAD);
  return UsageOfProcess() - own;
}

// /proc/PID/stat has the processor time of all the threads; the context
// switches are counted per thread.
Usage UsageOf(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  Usage usage;
  std::ifstream stat(proc / "stat");
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may itself hold spaces or ')', so the last ')' is used. The
  // fields start two characters after it, past the space.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return usage;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 0; index <= 12 && fields >> field; ++index) {
    if (index == 11 || index == 12) ticks += std::stod(field);  // utime, stime
  }
  usage.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ignored;
  // Only threads still listed under task are counted, so switches of threads that have ended drop
  // out.
  for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
    std::ifstream status(task.path() / "status");
    for (std::string entry; std::getline(status, entry);) {
      if (entry.starts_with("voluntary_ctxt_switches:") || entry.starts_with("nonvoluntary_ctxt_switches:")) {
        usage.contextSwitches += std::stoll(entry.substr(entry.find(':') + 1));
      }
    }
  }
  return usage;
}

double SelfStatusMegabytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB after the key: "VmRSS:   20480 kB" gives 20480/1024 = 20 MB. stod skips
    // the spaces and stops at " kB". A missing key gives 0.
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
  }
  return 0;
}

std::vector<Sample> WatchUntilIdle(const std::function<Look()>& look, const std::function<Usage()>& usage) {
  std::vector<Sample> samples;
  auto lastChange = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(kWatchStep);
    const Look seen = look();
    const auto now = Clock::now();
    // While the consumer is held, lastChange keeps moving, so a deliberate stall never ends the
    // watch.
    if (samples.empty() || seen.progress != samples.back().progress || seen.held) lastChange = now;
    samples.push_back({now, seen.progress, usage()});
    const auto bound =
        seen.progress > 0 ? Clock::duration(kStreamIdleEnd) : Clock::duration(kFirstArrivalBound);
    if (now - lastChange > bound) return samples;
  }
}

const Sample& LastArrival(const std::vector<Sample>& samples) {
  auto last = samples.end() - 1;
  while (last != samples.begin() && (last - 1)->progress == last->progress) --last;
  return *last;
}

double BestOneSecondRate(const std::vector<Sample>& samples) {
  double best = 0;
  auto end = samples.begin();
  for (auto start = samples.begin(); start != samples.end(); ++start) {
    while (end != samples.end() && end->at - start->at < 1s) ++end;
    if (end == samples.end()) break;
    best =
        std::max(best, static_cast<double>(end->progress - start->progress) / Seconds(end->at - start->at));
  }
  return best;
}

const Sample& SampleAt(const std::vector<Sample>& samples, Clock::time_point at) {
  const auto found =
      std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.at >= at; });
  // Any `at` later than the last sample falls back to the last sample.
  return found != samples.end() ? *found : samples.back();
}

}  // namespace varnel::bench
