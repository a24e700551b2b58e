// The frames of the streaming mode: long data frames sent back to back for
// benchmarks, each one a valid CI-V frame
//     FE FE E0 <radio> 7F <sequence: 4 bytes BCD, most significant first> <filler...> FD
// so that a consumer can count the frames it lost. No data byte is FA or above
// (no FD or FE to break the framing, no FC jam code, no FA before the FD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnel::civsim {

inline constexpr std::uint8_t kStreamCommand = 0x7F;
// Preamble, two addresses, command, sequence number and end byte.
inline constexpr std::size_t kMinStreamFrameLength = 10;
inline constexpr std::size_t kMaxStreamFrameLength = 4096;
// The sequence number wraps after 99999999.
inline constexpr std::uint32_t kStreamSequenceModulus = 100000000;

// Appends frame number `sequence` (taken modulo kStreamSequenceModulus), `length`
// bytes long in all (kMinStreamFrameLength..kMaxStreamFrameLength).
void AppendStreamFrame(std::uint8_t radioAddress, std::uint32_t sequence, std::size_t length,
                       std::vector<std::uint8_t>& out);

// The sequence number of a whole stream frame, or nothing if it is not one.
std::optional<std::uint32_t> StreamFrameSequence(std::span<const std::uint8_t> frame);

}  // namespace varnel::civsim
