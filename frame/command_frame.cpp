/*
 * Turns the hex texts an operator typed into a command frame. ConvertHexField reads each header
 * field, and each two-character pair of the command text, the way a "%2X" scan would.
 * BuildCommandFrame lays out the four header bytes, then the command bytes, then FD, and refuses
 * command texts with more pairs than the frame holds.
 */
#include "frame/command_frame.h"

#include "frame/civ_bytes.h"

namespace {

// The C locale's white space; the conversion does not depend on the locale.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint8_t ConvertHexField(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsWhiteSpace(text[pos])) ++pos;

  // The two-character width includes the sign. For example, " -F" reads as 15, which is then
  // negated to F1, while "-12" reads only the 1.
  const std::size_t end = pos + 2 < text.size() ? pos + 2 : text.size();  // the field width
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

  std::uint32_t value = 0;
  for (; pos < end; ++pos) {
    const int digit = HexDigitValue(text[pos]);
    // Reading stops at the first character that is not a hex digit, so "G1" yields 00 and "1G"
    // yields 01.
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  // Unsigned arithmetic is modulo 2^32, as the conversion's negation is; with
  // no digit the value stays 0 either way.
  if (negative) value = 0u - value;
  return static_cast<std::uint8_t>(value);
}

std::optional<CommandFrame> BuildCommandFrame(std::string_view byte0, std::string_view byte1,
                                              std::string_view byte2, std::string_view byte3,
                                              std::string_view command) {
  // An odd last character is dropped, so "1A2" gives one byte, 1A.
  const std::size_t pairs = command.size() / 2;
  // With at most 251 pairs, the end byte lands at index 255 at the highest, still inside the
  // 256-byte array.
  if (pairs > static_cast<std::size_t>(COMMAND_MAX_BYTES)) return std::nullopt;

  // Zero-initialising the frame keeps every byte past length at 00.
  CommandFrame frame = {};
  frame.bytes[0] = ConvertHexField(byte0);
  frame.bytes[1] = ConvertHexField(byte1);
  frame.bytes[2] = ConvertHexField(byte2);
  frame.bytes[3] = ConvertHexField(byte3);
  int length = 4;
  for (std::size_t i = 0; i < pairs; ++i) frame.bytes[length++] = ConvertHexField(command.substr(2 * i, 2));
  frame.bytes[length++] = FRAME_END;
  frame.length = length;
  return frame;
}
