/*
 * Works out when each stream frame falls due, from the frame length and bytes per second, counted
 * from start_. When sending lags more than kMaxPaceBacklog behind, Due moves start_ to now.
 */
#include "civ_sim/stream_pacer.h"

namespace varnel::civsim {

namespace {
// A paced stream this far behind its pace starts its pace again.
constexpr std::chrono::milliseconds kMaxPaceBacklog{10};
}  // namespace

void StreamPacer::Restart(Clock::time_point now) {
  start_ = now;
  pacedFrom_ = sent_;
}

StreamPacer::Clock::time_point StreamPacer::DueTime(std::uint64_t sequence) const {
  // Frame n is due (n - pacedFrom_) * frameLength / bytesPerSecond seconds after start_. For
  // example, 100-byte frames at 1000 bytes per second fall due every 0.1 s.
  const double seconds = static_cast<double>((sequence - pacedFrom_) * settings_.frameLength) /
                         static_cast<double>(*settings_.bytesPerSecond);
  return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::uint64_t StreamPacer::Due(Clock::time_point now) {
  if (!settings_.bytesPerSecond) return UINT64_MAX;
  if (now - DueTime(sent_) > kMaxPaceBacklog) Restart(now);
  std::uint64_t due = sent_;
  while (DueTime(due) <= now) ++due;
  return due;
}

std::optional<StreamPacer::Clock::time_point> StreamPacer::NextDue() const {
  if (!settings_.bytesPerSecond || !HasMore()) return std::nullopt;
  return DueTime(sent_);
}

}  // namespace varnel::civsim
