// The simulated transceiver's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "civ_sim/civ_radio.h"

namespace varnel::civsim {

struct StreamSettings {
  std::size_t frameLength = 0;                  // bytes per frame, preamble to FD
  std::optional<std::uint64_t> count;           // frames to send; endless when absent
  std::optional<std::uint64_t> bytesPerSecond;  // the pace; as fast as the line takes them when absent
};

struct SimOptions {
  RadioSettings radio;
  std::optional<StreamSettings> stream;
  bool registerPort = true;
  bool help = false;
};

struct ParsedCommandLine {
  std::optional<SimOptions> options;  // absent on error
  std::string error;                  // why, in one line
};

// `args` excludes the program name.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

std::string UsageText();

}  // namespace varnel::civsim
