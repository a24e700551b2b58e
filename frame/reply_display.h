// Reply frame display: the text that a received frame adds to the output box.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "frame/frame_ring.h"

struct ReplyText {
  ReplyText() {}  // left unfilled: FormatReplyFrame writes what counts

  char text[2 * FRAME_SLOT_SIZE + 1];  // two upper-case hex digits per byte, zero-terminated
  int length;                          // characters in `text`, twice the frame length
  bool lineEndFollows;                 // the frame's last byte is FD
};

// Empty when the frame is not shown: its byte before the last is FA (the
// radio's negative acknowledgement), or its length is outside 4 to 256.
std::optional<ReplyText> FormatReplyFrame(std::span<const std::uint8_t> frame);

// The window thread's handling of a notification (slot, length): takes the
// frame out of the ring (clearing it there) and formats it. Empty when there is
// nothing to show; lengths outside 4 to 256 leave the ring untouched.
std::optional<ReplyText> TakeReplyFrame(FrameRing& ring, int slot, int length);
