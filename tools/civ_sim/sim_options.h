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

inline constexpr std::uint32_t kLoopbackIpv4 = 0x7F000001;  // 127.0.0.1

// Serving Icom's LAN protocol, as a network radio does, instead of a
// pseudo-terminal.
struct LanSettings {
  std::uint16_t controlPort = 0;  // the CI-V port is the next one; 0 picks a free pair
  std::uint32_t bindIpv4 = kLoopbackIpv4;
  std::string user;
  std::string passwordFile;  // read by the program, which checks who may read it
};

struct SimOptions {
  RadioSettings radio;
  std::optional<StreamSettings> stream;
  std::optional<LanSettings> lan;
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

// "127.0.0.1"
std::string Ipv4Text(std::uint32_t ipv4);

}  // namespace varnel::civsim
