// A stream of the simulator's numbered frames, as the benchmark asks for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel::bench {

struct StreamConfig {
  std::size_t frameLength;
  std::uint64_t bytesPerSecond;    // 0: as fast as the line takes them
  std::chrono::milliseconds hold;  // the window thread held up this long halfway through
};

// The simulator's options for it; an endless stream without `frames`.
inline std::vector<std::string> StreamArguments(const StreamConfig& config,
                                                std::optional<std::uint32_t> frames) {
  std::vector<std::string> args = {"--stream", std::to_string(config.frameLength)};
  if (frames) args.back() += ":" + std::to_string(*frames);
  if (config.bytesPerSecond > 0) args.insert(args.end(), {"--rate", std::to_string(config.bytesPerSecond)});
  return args;
}

inline std::uint32_t FramesIn(std::size_t bytes, std::size_t frameLength) {
  return static_cast<std::uint32_t>(bytes / frameLength);
}

}  // namespace varnel::bench
