// When the streaming mode's frames fall due: at the stream's pace (its bytes
// per second), counted from a start, or all at once when it has none. A
// stream that falls behind its pace (the line was full, the process did not
// run, nobody took the frames) goes on at its pace from then, rather than
// making up for the time in a burst: a real line never runs faster than its
// speed. The caller's clock: nothing here sleeps or reads the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "civ_sim/sim_options.h"

namespace varnel::civsim {

class StreamPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StreamPacer(const StreamSettings& settings) : settings_(settings) {}

  const StreamSettings& settings() const { return settings_; }
  bool HasMore() const { return !settings_.count || sent_ < *settings_.count; }
  // Frames sent so far: the next frame's sequence number.
  std::uint64_t sent() const { return sent_; }
  void CountSent() { ++sent_; }

  // The next frame falls due at `now`, and the pace counts from there.
  void Restart(Clock::time_point now);
  // How many frames may have been sent by `now`; no limit when unpaced.
  std::uint64_t Due(Clock::time_point now);
  // When the next frame falls due; nothing when unpaced or none is left.
  std::optional<Clock::time_point> NextDue() const;

 private:
  Clock::time_point DueTime(std::uint64_t sequence) const;

  StreamSettings settings_;
  std::uint64_t sent_ = 0;
  Clock::time_point start_;
  std::uint64_t pacedFrom_ = 0;  // the frame due at start_
};

}  // namespace varnel::civsim
