#include "frame/reply_display.h"

std::optional<ReplyText> FormatReplyFrame(std::span<const std::uint8_t> frame) {
  const std::size_t length = frame.size();
  if (length < static_cast<std::size_t>(FRAME_MIN_REPLY_LENGTH) || length > static_cast<std::size_t>(FRAME_SLOT_SIZE))
    return std::nullopt;
  if (frame[length - 2] == FRAME_NG) return std::nullopt;

  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  ReplyText reply;
  char* out = reply.text;
  for (std::uint8_t byte : frame) {
    *out++ = HEX_DIGITS[byte >> 4];
    *out++ = HEX_DIGITS[byte & 0x0F];
  }
  *out = '\0';
  reply.length = static_cast<int>(2 * length);
  reply.lineEndFollows = frame[length - 1] == FRAME_END;
  return reply;
}

std::optional<ReplyText> TakeReplyFrame(FrameRing& ring, int slot, int length) {
  std::uint8_t scratch[FRAME_SLOT_SIZE];
  if (!TakeFrame(ring, slot, length, scratch)) return std::nullopt;
  return FormatReplyFrame({scratch, static_cast<std::size_t>(length)});
}
