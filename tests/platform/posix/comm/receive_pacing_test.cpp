// When the I/O thread reads the line again: a line that streams is read in
// holds; a far end that answers us is read at once, with a look now and then.
#include "comm/receive_pacing.h"

#include <gtest/gtest.h>

namespace varnel::posix {
namespace {

using namespace std::chrono_literals;
using Clock = ReceivePacing::Clock;

class Line {
 public:
  // Bytes read `at` after the start; whether the line is then held.
  bool Read(std::size_t count, Clock::duration at) {
    const auto next = pacing_.BytesRead(count, start_ + at);
    if (next) {
      EXPECT_EQ(*next, start_ + at + ReceivePacing::kHold);
    }
    return next.has_value();
  }

 private:
  ReceivePacing pacing_;
  const Clock::time_point start_ = Clock::now();
};

TEST(ReceivePacing, AStreamIsReadInHolds) {
  Line line;
  EXPECT_TRUE(line.Read(11, 0ms));  // the first frame after a quiet spell, read at once
  for (int i = 1; i <= 500; ++i) {
    // Four frames gathered in each hold.
    EXPECT_TRUE(line.Read(44, i * 4100us)) << i;
  }
}

TEST(ReceivePacing, AFarEndThatAnswersUsIsReadAtOnceWithALookNowAndThen) {
  Line line;
  EXPECT_TRUE(line.Read(13, 0ms));
  // The next reply came in the hold, alone: the far end waits for us.
  EXPECT_FALSE(line.Read(13, 4100us));
  auto at = 4100us;
  int holds = 0;
  for (unsigned reply = 0; reply < 10 * ReceivePacing::kReadsBetweenLooks; ++reply) {
    at += 300us;
    if (line.Read(13, at)) {
      ++holds;
      at += ReceivePacing::kHold + 100us;  // the reply waits out the look
      EXPECT_FALSE(line.Read(13, at)) << "the look found one reply again";
    }
  }
  EXPECT_GE(holds, 9);
  EXPECT_LE(holds, 11);
}

TEST(ReceivePacing, BytesAfterAQuietSpellAreReadAtOnceAndThenHeld) {
  Line line;
  EXPECT_TRUE(line.Read(13, 0ms));
  // Nothing waited at the end of the hold: the next bytes are no batch.
  EXPECT_TRUE(line.Read(50, 100ms));
  EXPECT_TRUE(line.Read(200, 104100us)) << "more than the first burst: it streams";
}

TEST(ReceivePacing, AnAnsweringLineThatStartsToStreamIsHeldAgainAtTheNextLook) {
  Line line;
  EXPECT_TRUE(line.Read(13, 0ms));
  EXPECT_FALSE(line.Read(13, 4100us));
  auto at = 4100us;
  bool held = false;
  for (unsigned read = 0; read < ReceivePacing::kReadsBetweenLooks && !held; ++read) {
    at += 1ms;
    held = line.Read(11, at);
  }
  ASSERT_TRUE(held);
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(line.Read(44, at + i * 4100us)) << i;
}

}  // namespace
}  // namespace varnel::posix
