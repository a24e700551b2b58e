// What a process uses (processor time, context switches, memory), and a
// stream watched from outside its consumer, with the use sampled as it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace varnel::bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration);

struct Usage {
  double cpuSeconds = 0;
  long long contextSwitches = 0;  // voluntary and involuntary
  Usage operator-(const Usage& other) const {
    return {cpuSeconds - other.cpuSeconds, contextSwitches - other.contextSwitches};
  }
};

// What a consumer of a stream used for it, per MB, per second and per frame.
struct Rates {
  double cpuSecondsPerMegabyte;
  double percentOfACore;
  double switchesPerSecond;
  double switchesPerFrame;
};

Rates RatesOf(const Usage& used, double seconds, double frames, std::size_t frameLength);

// All threads of this process, ended ones too.
Usage UsageOfProcess();
// This process less the calling thread: a watcher's own looks are not Varnel's.
Usage UsageOfOtherThreads();
// Another process, from /proc (context switches of its threads still running).
Usage UsageOf(pid_t pid);

// A "Vm...:" line of /proc/self/status, in MB.
double SelfStatusMegabytes(std::string_view key);

// What a watcher sees at one look: how far the stream got (lines or
// characters shown), and whether the consumer is being held up on purpose, in
// which case nothing coming is no end.
struct Look {
  std::size_t progress;
  bool held;
};

struct Sample {
  Clock::time_point at;
  std::size_t progress;
  Usage usage;
};

// A stream has ended when nothing more arrives for this long; it also leaves
// over a second of samples after the last arrival.
inline constexpr std::chrono::milliseconds kStreamIdleEnd{1250};

// Looks every few milliseconds until nothing has come for kStreamIdleEnd (or
// nothing at all for a long bound); returns every look.
std::vector<Sample> WatchUntilIdle(const std::function<Look()>& look, const std::function<Usage()>& usage);

// The first look that saw the final progress: when the last of the stream was shown.
const Sample& LastArrival(const std::vector<Sample>& samples);

// The most progress made in any stretch of at least one second, per second.
double BestOneSecondRate(const std::vector<Sample>& samples);

// The first look at or after `at` (the last look if none is).
const Sample& SampleAt(const std::vector<Sample>& samples, Clock::time_point at);

}  // namespace varnel::bench
