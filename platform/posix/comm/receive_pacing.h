// When the I/O thread looks at the line again after reading bytes from it.
//
// A radio that streams costs one wake-up per burst when every burst is read
// at once; holding the line for a few milliseconds after a read gathers the
// bursts into one batch, as a UART's FIFO or a USB adapter's latency timer
// does. But a far end that answers us (a reply, then the next command, then
// its reply) sends nothing more until we have handled what it sent: holding
// the line then only makes every reply late. The two look alike on the line;
// what tells them apart is what a hold gathers. A streaming line fills the
// hold with more than one burst; a line that waits for us brings at most the
// one burst it answered with, one frame at most. Such a line is read at once
// from then on, with a hold now and then to see whether it has started to
// stream, and held again when more reads come than a command is answered
// with: a stream that a hiccup made look like answers (the reader was late,
// so a hold gathered no more than the late read before it) goes back to
// holds within a few frames instead of being read frame by frame.
#pragma once

#include <chrono>
#include <cstddef>

namespace varnel::posix {

class ReceivePacing {
 public:
  static constexpr auto kHold = std::chrono::milliseconds(4);
  // Reads at once between two holds that look again at a line that answers us.
  static constexpr unsigned kReadsBetweenLooks = 512;
  // An answer is one CI-V frame at most; a hold that gathered more is a stream
  // (a pseudo-terminal or a driver's buffer may cap both reads alike).
  static constexpr std::size_t kLargestAnswer = 256;
  // A line that answers us brings a few bursts per command (an echo and the
  // reply, each perhaps in two reads); more reads than this since our last
  // write mean that it streams.
  static constexpr unsigned kReadsPerCommand = 8;

  // Bytes were written to the line: what comes next may be its answer.
  void Wrote() { readsSinceWrite_ = 0; }

  // `count` bytes were read; `gatheredByAHold` when they were waiting as the
  // last hold ended. Whether to hold the line for kHold before reading again.
  bool HoldAfter(std::size_t count, bool gatheredByAHold);

 private:
  std::size_t burst_ = 0;  // the largest read since the last hold that no hold gathered
  bool answersUs_ = false;
  unsigned readsSinceLook_ = 0;
  unsigned readsSinceWrite_ = 0;
};

}  // namespace varnel::posix
