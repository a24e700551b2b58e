// What Varnel's output box shows after a stream of the simulator's numbered
// frames, read back line by line against the frames sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel::bench {

struct Delivery {
  std::uint32_t sent = 0;
  std::uint32_t beforeOpen = 0;  // frames before the first one shown: the opening discards them
  std::size_t intact = 0;        // lines of exactly one frame
  std::size_t merged = 0;        // lines holding two frames or more
  std::size_t bytesInFront = 0;  // lines of 00 pairs and then one frame
  std::size_t damaged = 0;       // any other line
  std::size_t twice = 0;         // lines of a frame already shown
  std::size_t lost = 0;          // frames after the first one shown that are on no line
  std::uint32_t Received() const { return sent - beforeOpen; }
};

// `output` is the box's text, lines ending in "\r\n", each a frame in hex.
Delivery ReadBack(const std::string& output, std::uint8_t radioAddress, std::size_t frameLength,
                  std::uint32_t sent);

}  // namespace varnel::bench
