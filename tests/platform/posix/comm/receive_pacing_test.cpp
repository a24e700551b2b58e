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

TEST(ReceivePacing, AFarEndThatAnswersUsIsReadAtOnceWithALookNowAndThen) {
  ReceivePacing pacing;
  EXPECT_TRUE(pacing.HoldAfter(13, kAfterAQuietSpell));
  // The next reply came in the hold, alone: the far end waits for us.
  EXPECT_FALSE(pacing.HoldAfter(13, kGatheredByAHold));
  int looks = 0;
  for (unsigned reply = 0; reply < 10 * ReceivePacing::kReadsBetweenLooks; ++reply) {
    if (pacing.HoldAfter(13, kAfterAQuietSpell)) {
      ++looks;
      EXPECT_FALSE(pacing.HoldAfter(13, kGatheredByAHold)) << "the look found one reply again";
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
  EXPECT_TRUE(pacing.HoldAfter(13, kAfterAQuietSpell));
  EXPECT_FALSE(pacing.HoldAfter(13, kGatheredByAHold));
  int looks = 0;
  for (unsigned reply = 0; reply < 4 * ReceivePacing::kReadsBetweenLooks; ++reply) {
    // Every other reply comes in two reads.
    const std::vector<std::size_t> reads =
        reply % 2 == 0 ? std::vector<std::size_t>{13} : std::vector<std::size_t>{5, 8};
    for (std::size_t count : reads) {
      if (pacing.HoldAfter(count, kAfterAQuietSpell)) {
        ++looks;
        EXPECT_FALSE(pacing.HoldAfter(13, kGatheredByAHold)) << "the look after a read of " << count;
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

TEST(ReceivePacing, AnAnsweringLineThatStartsToStreamIsHeldAgainAtTheNextLook) {
  ReceivePacing pacing;
  EXPECT_TRUE(pacing.HoldAfter(13, kAfterAQuietSpell));
  EXPECT_FALSE(pacing.HoldAfter(13, kGatheredByAHold));
  bool held = false;
  for (unsigned read = 0; read < ReceivePacing::kReadsBetweenLooks && !held; ++read)
    held = pacing.HoldAfter(11, kAfterAQuietSpell);
  ASSERT_TRUE(held);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(pacing.HoldAfter(44, kGatheredByAHold)) << i;
}

}  // namespace
}  // namespace varnel::posix
