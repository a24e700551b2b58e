// Command frame encoding: the four header texts and the command text the
// operator typed become the bytes sent to the radio.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr int COMMAND_FRAME_SIZE = 256;
// Four header bytes and the end byte leave room for this many command bytes,
// that is a command text of at most 2 * 251 + 1 characters (an odd last
// character is ignored).
inline constexpr int COMMAND_MAX_BYTES = COMMAND_FRAME_SIZE - 5;
inline constexpr int COMMAND_MAX_TEXT_LENGTH = 2 * COMMAND_MAX_BYTES + 1;

struct CommandFrame {
  std::uint8_t bytes[COMMAND_FRAME_SIZE];  // bytes past `length` are 00
  std::int32_t length;                     // 5 to 256
};

// Converts one field the way the "%2X" input conversion does: leading white
// space skipped, then at most two characters (an optional sign, hex digits);
// the low 8 bits of the number, negated when a minus sign came first; 00 when
// no digit was read.
std::uint8_t ConvertHexField(std::string_view text);

// Header bytes 0 to 3, one byte per whole pair of characters of the command
// text (a space is part of its pair, not a separator), then FD. Nothing else is
// added and nothing is checked. Empty when the command text has more pairs than
// the frame holds: a cut command would do something else on the radio than
// what the operator typed, so the caller refuses to send it.
std::optional<CommandFrame> BuildCommandFrame(std::string_view byte0, std::string_view byte1,
                                              std::string_view byte2, std::string_view byte3,
                                              std::string_view command);
