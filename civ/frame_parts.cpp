/*
 * Reads a byte run as a CI-V frame: it needs two FE bytes, skips any further FE, treats trailing
 * FC bytes as a jammed frame, and otherwise needs a final FD and at least to, from and command
 * between.
 */
#include "civ/frame_parts.h"

namespace varnel::civ {

FrameView ViewFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != FRAME_PREAMBLE || bytes[1] != FRAME_PREAMBLE) {
    return {FrameShape::kNoPreamble, {}};
  }
  std::size_t start = 2;
  while (start < bytes.size() && bytes[start] == FRAME_PREAMBLE) ++start;
  auto body = bytes.subspan(start);
  if (!body.empty() && body.back() == FRAME_JAM) {
    while (!body.empty() && body.back() == FRAME_JAM) body = body.first(body.size() - 1);
    return {FrameShape::kJammed, body};
  }
  if (body.empty() || body.back() != FRAME_END) return {FrameShape::kNoEnd, body};
  body = body.first(body.size() - 1);
  return {body.size() >= 3 ? FrameShape::kFrame : FrameShape::kTooShort, body};
}

}  // namespace varnel::civ
