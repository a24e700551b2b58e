// The traffic kept for the monitor: what the worker's tap hands the record,
// how the record cuts a stream, and what it lets go at its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "serial/traffic_tap.h"

namespace {

// A frame of `length` bytes ending in FD, its other bytes `fill`.
std::vector<BYTE> Frame(std::size_t length, BYTE fill) {
  // Every byte starts as `fill`, then the first and last are overwritten, so a frame's only end
  // byte is its last as long as `fill` is not the end byte.
  std::vector<BYTE> frame(length, fill);
  frame.front() = FRAME_PREAMBLE;
  frame.back() = FRAME_END;
  return frame;
}

// Bytes go in one at a time, as the worker's tap sees them arrive.
void Receive(CTrafficTap& tap, const std::vector<BYTE>& bytes) {
  for (BYTE byte : bytes) tap.Received(byte);
}

std::vector<BYTE> Joined(const std::vector<TappedRun>& runs) {
  std::vector<BYTE> bytes;
  for (const TappedRun& run : runs) bytes.insert(bytes.end(), run.bytes.begin(), run.bytes.end());
  return bytes;
}

TEST(TrafficRecord, AStreamIsCutAtFrameEndsAndTakenWholeInOrder) {
  CTrafficRecord record;
  CTrafficTap tap;
  tap.RecordInto(&record);
  std::vector<BYTE> stream;
  // 40 frames of 11 bytes make a 440-byte stream; the fills 0 to 39 never equal the end byte, so
  // the stream holds exactly 40 frame ends.
  for (int n = 0; n < 40; ++n) {
    const std::vector<BYTE> frame = Frame(11, static_cast<BYTE>(n));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  Receive(tap, stream);
  // Closes the pending read run, so the written command is recorded after it.
  tap.EndRun();
  const BYTE command[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  tap.Written(command, static_cast<int>(std::size(command)), TapTime::Now());

  CTrafficRecord::Cursor cursor;
  std::vector<TappedRun> runs;
  // Take returns the count of frames lost before this reader took them, and moves the cursor past
  // what it hands over.
  EXPECT_EQ(record.Take(cursor, runs), 0u);
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs.back().kind, TappedRun::Kind::kWritten);
  // The write came last, so removing it leaves only the read runs to compare with the stream.
  runs.pop_back();
  EXPECT_EQ(Joined(runs), stream);
  for (const TappedRun& run : runs) {
    EXPECT_EQ(run.kind, TappedRun::Kind::kRead);
    EXPECT_EQ(run.bytes.back(), FRAME_END) << "a run ends where a frame ends";
  }
  runs.clear();
  EXPECT_EQ(record.Take(cursor, runs), 0u);
  EXPECT_TRUE(runs.empty()) << "each run is taken once";
}

TEST(TrafficRecord, ALineWithoutFrameEndsIsCutAndBoundedByBytes) {
  CTrafficRecord record;
  CTrafficTap tap;
  tap.RecordInto(&record);
  // 64 KiB more than the record holds, so older bytes must be let go.
  const std::size_t total = CTrafficRecord::MAX_BYTES + 64 * 1024;
  for (std::size_t n = 0; n < total; ++n) tap.Received(static_cast<BYTE>(n % 0xF0));  // never an FD
  tap.EndRun();
  CTrafficRecord::Cursor cursor;
  std::vector<TappedRun> runs;
  record.Take(cursor, runs);
  const std::size_t kept =
      std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                      [](std::size_t sum, const TappedRun& run) { return sum + run.bytes.size(); });
  EXPECT_LE(kept, CTrafficRecord::MAX_BYTES);
  // More than half remains, so the record trims from the front rather than emptying.
  EXPECT_GT(kept, CTrafficRecord::MAX_BYTES / 2);
  EXPECT_EQ(runs.back().bytes.back(), static_cast<BYTE>((total - 1) % 0xF0)) << "the newest bytes are kept";
}

// Frames that went to the bound before the reader took them are counted,
// once; frames the reader cleared are not.
TEST(TrafficRecord, FramesDroppedBeforeTheReaderTookThemAreCountedOnce) {
  CTrafficRecord record;
  CTrafficTap tap;
  tap.RecordInto(&record);
  const std::vector<BYTE> frame = Frame(11, 0x11);
  const auto receiveFrames = [&](std::uint64_t count) {
    for (std::uint64_t n = 0; n < count; ++n) Receive(tap, frame);
    tap.EndRun();
  };
  CTrafficRecord::Cursor cursor;
  std::vector<TappedRun> runs;

  receiveFrames(CTrafficRecord::MAX_FRAMES + 600);
  const std::uint64_t lost = record.Take(cursor, runs);
  std::uint64_t kept = 0;
  // Runs are cut at frame ends, so each run's length is a whole number of 11-byte frames.
  for (const TappedRun& run : runs) kept += run.bytes.size() / frame.size();
  // Every frame sent is either kept or counted as lost, never both.
  EXPECT_EQ(lost + kept, CTrafficRecord::MAX_FRAMES + 600);
  EXPECT_GE(kept, CTrafficRecord::MAX_FRAMES);
  EXPECT_GT(lost, 0u);

  runs.clear();
  receiveFrames(10);
  // The cursor is already past the earlier loss, so it is not reported again.
  EXPECT_EQ(record.Take(cursor, runs), 0u) << "what went before is not counted again";
  EXPECT_EQ(Joined(runs).size(), 10 * frame.size());

  receiveFrames(CTrafficRecord::MAX_FRAMES + 600);
  // Clear moves the cursor past everything held, including frames that went to the bound, so Take
  // reports no loss.
  record.Clear(cursor);
  runs.clear();
  EXPECT_EQ(record.Take(cursor, runs), 0u) << "cleared frames are no loss";
  EXPECT_TRUE(runs.empty());
}

}  // namespace
