/*
 * Reads the output box's text back line by line and checks it against the frames sent. Each line's
 * hex is decoded to bytes, and a window of frameLength slides along them. A window counts as a
 * frame only if it equals the frame that AppendStreamFrame rebuilds from its own sequence number.
 * Each line adds to exactly one Delivery count, chosen by how many frames it holds and what else
 * is on it. Lines before the first one holding a frame are skipped. At the end, the sequence
 * numbers seen give the frames the opening discarded and the later frames that never appeared.
 */
#include "output_read_back.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "civ_sim/stream_frames.h"

namespace varnel::bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two digits make a byte, high digit first: "4f" gives 4*16+15 = 79. An odd length or any non-hex
// character rejects the whole line, and TakeApart then counts it as other bytes.
std::optional<Bytes> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The sequence number of the stream frame that `bytes` is exactly, if any.
std::optional<std::uint32_t> SentFrame(std::span<const std::uint8_t> bytes, std::uint8_t radioAddress,
                                       std::uint32_t sent) {
  const auto sequence = varnel::civsim::StreamFrameSequence(bytes);
  // A sequence at or past `sent` is no frame that was sent. Rejecting it here also keeps
  // ReadBack's `seen[sequence]` within its `sent` entries.
  if (!sequence || *sequence >= sent) return std::nullopt;
  Bytes expected;
  varnel::civsim::AppendStreamFrame(radioAddress, *sequence, bytes.size(), expected);
  // A damaged payload, or a sequence read from the wrong bytes, fails this byte-for-byte
  // comparison with the rebuilt frame.
  if (!std::equal(expected.begin(), expected.end(), bytes.begin(), bytes.end())) return std::nullopt;
  return sequence;
}

// One line taken apart: the stream frames on it, and what else is there.
struct LineContents {
  std::vector<std::uint32_t> frames;
  bool zerosInFront = false;  // only 00 pairs before the first frame
  bool otherBytes = false;    // bytes that belong to no frame, anywhere else
};

LineContents TakeApart(std::string_view hex, std::uint8_t radioAddress, std::size_t frameLength,
                       std::uint32_t sent) {
  LineContents line;
  const auto bytes = HexBytes(hex);
  if (!bytes) {
    line.otherBytes = true;
    return line;
  }
  std::size_t strayFrom = 0;
  // Judges the gap from the previous frame's end up to `end`. An all-zero gap before any frame
  // sets zerosInFront; any other non-empty gap sets otherBytes.
  const auto stray = [&](std::size_t end) {
    if (end == strayFrom) return;
    const bool zeros =
        std::all_of(bytes->begin() + static_cast<std::ptrdiff_t>(strayFrom),
                    bytes->begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b == 0; });
    (zeros && line.frames.empty() ? line.zerosInFront : line.otherBytes) = true;
  };
  // The window advances one byte on a miss and a whole frame on a hit. With frameLength 11 and a
  // frame at offset 3, offsets 0 to 2 fail, the frame is taken, and scanning resumes at 14.
  for (std::size_t at = 0; at + frameLength <= bytes->size();) {
    const auto sequence = SentFrame(std::span(*bytes).subspan(at, frameLength), radioAddress, sent);
    if (!sequence) {
      ++at;
      continue;
    }
    stray(at);
    line.frames.push_back(*sequence);
    at += frameLength;
    strayFrom = at;
  }
  // This judges the tail after the last frame, or the whole line when no frame was found. Zeros
  // after a frame count as other bytes.
  stray(bytes->size());
  return line;
}

}  // namespace

Delivery ReadBack(const std::string& output, std::uint8_t radioAddress, std::size_t frameLength,
                  std::uint32_t sent) {
  Delivery delivery;
  delivery.sent = sent;
  std::vector<bool> seen(sent);
  bool frameShown = false;
  const auto readLine = [&](std::string_view hex) {
    const LineContents line = TakeApart(hex, radioAddress, frameLength, sent);
    // The rest of a frame that the opening cut, before any whole one.
    if (line.frames.empty() && !frameShown) return;
    frameShown = true;
    // Two or more frames count as merged whatever else is on the line. One clean frame is
    // bytesInFront, then twice, then intact, in that order of checks. A frameless line after the
    // first shown frame is damaged.
    if (line.frames.size() >= 2) {
      ++delivery.merged;
    } else if (line.frames.size() == 1 && !line.otherBytes) {
      if (line.zerosInFront)
        ++delivery.bytesInFront;
      else if (seen[line.frames[0]])
        ++delivery.twice;
      else
        ++delivery.intact;
    } else {
      ++delivery.damaged;
    }
    // Marking after classifying lets a frame's first showing count as intact rather than twice.
    for (const std::uint32_t sequence : line.frames) seen[sequence] = true;
  };
  std::size_t start = 0;
  for (std::size_t end = output.find("\r\n"); end != std::string::npos;
       start = end + 2, end = output.find("\r\n", start)) {
    readLine(std::string_view(output).substr(start, end - start));
  }
  if (start != output.size()) readLine(std::string_view(output).substr(start));  // no line end yet
  const auto first = std::find(seen.begin(), seen.end(), true);
  // With sent 10 and frames 3 to 9 seen except 7, beforeOpen is 3 and lost is 1. If nothing was
  // seen, beforeOpen equals sent and lost is 0.
  delivery.beforeOpen = static_cast<std::uint32_t>(first - seen.begin());
  delivery.lost = static_cast<std::size_t>(std::count(first, seen.end(), false));
  return delivery;
}

}  // namespace varnel::bench
