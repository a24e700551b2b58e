// Other programs showing the simulator's stream, measured from outside:
// Debian's CuteCom (hex output, under an X server of its own) and tio -x (on
// a terminal of its own). Each prints why and returns nothing when it cannot
// run (a program missing, a start that failed).
#pragma once

#include <cstddef>
#include <optional>

#include "process_usage.h"
#include "stream_config.h"

namespace varnel::bench {

struct PeerRun {
  Usage used;
  Usage xServer;  // what its X server used meanwhile
  double seconds = 0;
  double frames = 0;    // the stream's pace over those seconds
  int unreadAtEnd = 0;  // bytes it had not taken from the line when measuring ended
};

// CuteCom on the paced stream for `seconds` once it has opened the port.
std::optional<PeerRun> StreamIntoCuteCom(const StreamConfig& config, double seconds);

struct TioRun {
  double megabytes = 0;
  double cpuSeconds = 0;
  double seconds = 0;
};

// tio on `bytes` of the stream, to the end of what it shows.
std::optional<TioRun> StreamIntoTio(const StreamConfig& config, std::size_t bytes);

}  // namespace varnel::bench
