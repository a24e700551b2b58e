// When the I/O thread reads the line again: a line that streams is read in
// holds; a far end that answers us is read at once, with a look now and then.
#include "comm/receive_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel::posix {
namespace {

constexpr bool kAfterAQuietSpell = false;
constexpr bool kGatheredByAHold = true;

TEST(ReceivePacing, AStreamIsReadInHolds) {
  ReceivePacing pacing;
  EXPECT_TRUE(pacing.HoldAfter(11, kAfterAQuietSpell));  // the first frame, read at once
  // Four frames gathered in each hold, however late the I/O thread looked.
  for (int i = 1; i <= 2000; ++i) EXPECT_TRUE(pacing.HoldAfter(44, kGatheredByAHold)) << i;
}

// A command written, then its reply read: as a far end that answers us is seen.
bool ReplyRead(ReceivePacing& pacing, std::size_t count, bool gathered) {
  pacing.Wrote();
  return pacing.HoldAfter(count, gathered);
}

TEST(ReceivePacing, AFarEndThatAnswersUsIsReadAtOnceWithALookNowAndThen) {
  ReceivePacing pacing;
  EXPECT_TRUE(ReplyRead(pacing, 13, kAfterAQuietSpell));
  // The next reply came in the hold, alone: the far end waits for us.
  EXPECT_FALSE(ReplyRead(pacing, 13, kGatheredByAHold));
  int looks = 0;
  for (unsigned reply = 0; reply < 10 * ReceivePacing::kReadsBetweenLooks; ++reply) {
    if (ReplyRead(pacing, 13, kAfterAQuietSpell)) {
      ++looks;
      EXPECT_FALSE(ReplyRead(pacing, 13, kGatheredByAHold)) << "the look found one reply again";
    }
  }
  EXPECT_GE(looks, 9);
  EXPECT_LE(looks, 11);
}

// A far end that answers us sometimes reaches us in two reads; the read just
// before a look being such a piece must not make the look take the one reply
// it gathers for a stream (and then hold every reply from there on).
TEST(ReceivePacing, AReplyReadInTwoPiecesBeforeALookIsStillOneAnswer) {
  ReceivePacing pacing;
  EXPECT_TRUE(ReplyRead(pacing, 13, kAfterAQuietSpell));
  EXPECT_FALSE(ReplyRead(pacing, 13, kGatheredByAHold));
  int looks = 0;
  for (unsigned reply = 0; reply < 4 * ReceivePacing::kReadsBetweenLooks; ++reply) {
    // Every other reply comes in two reads.
    const std::vector<std::size_t> reads =
        reply % 2 == 0 ? std::vector<std::size_t>{13} : std::vector<std::size_t>{5, 8};
    pacing.Wrote();
    for (std::size_t count : reads) {
      if (pacing.HoldAfter(count, kAfterAQuietSpell)) {
        ++looks;
        EXPECT_FALSE(ReplyRead(pacing, 13, kGatheredByAHold)) << "the look after a read of " << count;
      }
    }
  }
  EXPECT_GE(looks, 5);
}

TEST(ReceivePacing, MoreThanOneBurstOrMoreThanAFrameIsAStream) {
  ReceivePacing pacing;
  EXPECT_TRUE(pacing.HoldAfter(13, kAfterAQuietSpell));
  EXPECT_TRUE(pacing.HoldAfter(200, kGatheredByAHold)) << "more than the burst before";
  // A driver's buffer caps what one read takes, so a stream's bursts and its
  // holds may be the same size: above a frame's size it is a stream.
  EXPECT_TRUE(pacing.HoldAfter(4095, kAfterAQuietSpell));
  EXPECT_TRUE(pacing.HoldAfter(4095, kGatheredByAHold));
  EXPECT_TRUE(pacing.HoldAfter(4095, kGatheredByAHold));
}

// Bursts that keep coming with no command written are a stream, however the
// holds looked: it is read in holds again within a few frames.
TEST(ReceivePacing, AnAnsweringLineThatStartsToStreamIsHeldAgainWithinAFewReads) {
  ReceivePacing pacing;
  EXPECT_TRUE(ReplyRead(pacing, 13, kAfterAQuietSpell));
  EXPECT_FALSE(ReplyRead(pacing, 13, kGatheredByAHold));
  unsigned reads = 0;
  while (reads < ReceivePacing::kReadsBetweenLooks && !pacing.HoldAfter(11, kAfterAQuietSpell)) ++reads;
  EXPECT_LE(reads, ReceivePacing::kReadsPerCommand);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(pacing.HoldAfter(44, kGatheredByAHold)) << i;
}

// A streaming line read late (the machine was busy) brings one large read;
// the hold after it gathers less, which looks like a line that answers us.
// With no command written, the next few frames show that it still streams.
TEST(ReceivePacing, AStreamReadLateOnceIsNotTakenForAnswers) {
  ReceivePacing pacing;
  EXPECT_TRUE(pacing.HoldAfter(11, kAfterAQuietSpell));
  EXPECT_TRUE(pacing.HoldAfter(44, kGatheredByAHold));
  // A hold gathered nothing (the sender stalled); the line was read late.
  EXPECT_TRUE(pacing.HoldAfter(220, kAfterAQuietSpell));
  pacing.HoldAfter(44, kGatheredByAHold);  // less than the late read
  unsigned atOnce = 0;
  for (int frame = 0; frame < 100; ++frame) atOnce += !pacing.HoldAfter(11, kAfterAQuietSpell);
  EXPECT_LE(atOnce, ReceivePacing::kReadsPerCommand);
}

}  // namespace
}  // namespace varnel::posix
