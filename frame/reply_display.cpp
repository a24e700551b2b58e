#include "frame/reply_display.h"

#include <array>
#include <cstring>

#include "frame/civ_bytes.h"

namespace {

// The two characters of every byte value, so that a byte costs one lookup.
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = [] {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int value = 0; value < 256; ++value) pairs[value] = {DIGITS[value >> 4], DIGITS[value & 0x0F]};
  return pairs;
}();

}  // namespace

std::optional<ReplyText> FormatReplyFrame(std::span<const std::uint8_t> frame) {
  const std::size_t length = frame.size();
  if (length < static_cast<std::size_t>(FRAME_MIN_REPLY_LENGTH) ||
      length > static_cast<std::size_t>(FRAME_SLOT_SIZE))
    return std::nullopt;
  if (frame[length - 2] == FRAME_NG) return std::nullopt;

  // Built in place: the text is up to 513 bytes, not worth copying around.
  std::optional<ReplyText> reply(std::in_place);
  char* out = reply->text;
  for (std::uint8_t byte : frame) {
    std::memcpy(out, HEX_PAIRS[byte].data(), 2);
    out += 2;
  }
  *out = '\0';
  reply->length = static_cast<int>(2 * length);
  reply->lineEndFollows = frame[length - 1] == FRAME_END;
  return reply;
}

std::optional<ReplyText> TakeReplyFrame(FrameRing& ring, int slot, int length) {
  std::uint8_t scratch[FRAME_SLOT_SIZE];
  if (!TakeFrame(ring, slot, length, scratch)) return std::nullopt;
  return FormatReplyFrame({scratch, static_cast<std::size_t>(length)});
}
