/*
 * Replays byte streams through the frame assembler and checks where each frame lands in a
 * FrameRing. Each parameterised case is a list of steps. Fed bytes go one at a time through
 * AssembleByte, and its notifications are collected. Takes copy a slot out through TakeFrame, and
 * StartAt writes the globals g_currentSlot and g_slotCounts directly, as an earlier port would
 * leave them. Because those globals live outside the ring, every test resets them on both sides.
 * After the steps the test compares the notifications, the copied frames, the final index and
 * count, and every slot's bytes; a separate test fills all slots to check when assembly must wait
 * for a take.
 */
#include "frame/frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using varnel::test::Hex;
using varnel::test::SpacedHex;

// One thing that happens to the ring: bytes arriving on the worker thread, the
// window thread taking a notified frame, or the index left by an earlier port.
struct Step {
  // Kind picks which of the other fields a step reads; the rest keep their defaults.
  enum class Kind { Feed, Take, StartAt } kind;
  std::string bytes;  // Feed
  int slot = 0;       // Take, StartAt
  int length = 0;     // Take; for StartAt the count the slot was left with
};

// Bytes use the Hex notation of the cases, where "XX*n" stands for n copies, so "FE FE 01*254" is
// one full 256-byte slot.
Step Feed(std::string bytes) { return {Step::Kind::Feed, std::move(bytes)}; }
Step Take(int slot, int length) { return {Step::Kind::Take, "", slot, length}; }
// The count goes into the length field, which the StartAt branch writes into g_slotCounts for that
// slot.
Step StartAt(int slot, int count) { return {Step::Kind::StartAt, "", slot, count}; }

// Only listed slots may hold nonzero bytes; every slot not listed is expected to be all 00.
struct SlotContent {
  int slot;
  std::string bytes;  // the rest of the slot is 00
};

struct AssemblyCase {
  const char* name;
  std::vector<Step> steps;
  // Pairs of slot and length, in the order AssembleByte returned them.
  std::vector<std::pair<int, int>> notifications;
  std::vector<std::string> taken;  // what each Take step that took copied out
  // Expected g_currentSlot after the last step; count below is g_slotCounts at that index.
  int index;
  std::vector<SlotContent> slots;
  int count;  // of the current slot, at the end
};
// Prints only the name, so a failing case is identified without dumping its step vectors.
void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

class FrameAssemblyTest : public testing::TestWithParam<AssemblyCase> {
 protected:
  // StartAt leaves arbitrary index and count values in the globals, so they are reset before and
  // after each test to make every case start at slot 0 with empty counts.
  void SetUp() override { ResetFrameAssemblyState(); }
  void TearDown() override { ResetFrameAssemblyState(); }
};

// Runs after each fed byte, so a count that ever leaves its slot is caught at the byte that caused
// it. A count of exactly FRAME_SLOT_SIZE is allowed, because the full-slot cases reach 256.
void ExpectCountsWithinSlots() {
  EXPECT_GE(g_currentSlot, 0);
  EXPECT_LT(g_currentSlot, FRAME_SLOTS);
  for (int count : g_slotCounts) {
    EXPECT_GE(count, 0);
    EXPECT_LE(count, FRAME_SLOT_SIZE);
  }
}

TEST_P(FrameAssemblyTest, FollowsTheRules) {
  const AssemblyCase& c = GetParam();
  auto ring = std::make_unique<FrameRing>();
  std::vector<std::pair<int, int>> notifications;
  std::vector<std::string> taken;
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Kind::Feed:
        for (std::uint8_t byte : Hex(step.bytes)) {
          // A notification comes only from the byte that ends a frame, so a frame split across
          // Feed steps still yields one pair.
          if (auto note = AssembleByte(*ring, byte)) notifications.emplace_back(note->slot, note->length);
          ExpectCountsWithinSlots();
        }
        break;
      case Step::Kind::Take: {
        // Sized to a slot. A refused take appends nothing, which is how
        // TakeOfAnotherLengthLeavesTheSlot, with its wrong lengths and slots -1 and 32, expects an
        // empty list.
        std::uint8_t out[FRAME_SLOT_SIZE];
        if (TakeFrame(*ring, step.slot, step.length, out))
          taken.push_back(SpacedHex({out, std::size_t(step.length)}));
        break;
      }
      // Only the globals change and the ring's bytes stay 00. A later byte is therefore stored at
      // offset count: StartAt(3, 6) then 01 gives slot 3 "00*6 01" and count 7.
      case Step::Kind::StartAt:
        g_currentSlot = step.slot;
        g_slotCounts[step.slot] = step.length;
        break;
    }
  }

  EXPECT_EQ(notifications, c.notifications);
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(g_currentSlot, c.index);
  // Only the current slot's count is checked; the other counts are covered by
  // ExpectCountsWithinSlots.
  EXPECT_EQ(g_slotCounts[g_currentSlot], c.count);
  // Every slot is compared, so a byte written to any unexpected slot fails the case, not only the
  // ones listed.
  for (int k = 0; k < FRAME_SLOTS; ++k) {
    auto expected = std::vector<std::uint8_t>(FRAME_SLOT_SIZE);
    for (const SlotContent& s : c.slots) {
      if (s.slot != k) continue;
      const auto bytes = Hex(s.bytes);
      std::copy(bytes.begin(), bytes.end(), expected.begin());
    }
    EXPECT_EQ(SpacedHex(ring->Slot(k)), SpacedHex(expected)) << "slot " << k;
  }
}

// A six-byte frame from the FE preamble pair to the FD end byte, so each complete feed notifies
// length 6.
const char* const REPLY = "FE FE E0 88 FB FD";

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameAssemblyTest,
    testing::Values(
        AssemblyCase{"OneFrame", {Feed(REPLY)}, {{0, 6}}, {}, 0, {{0, REPLY}}, 6},
        AssemblyCase{"TakenFrameThenNextRestartsTheSlot",
                     {Feed(REPLY), Take(0, 6), Feed("FE FE E0 88 FA FD")},
                     {{0, 6}, {0, 6}},
                     {REPLY},
                     0,
                     {{0, "FE FE E0 88 FA FD"}},
                     6},
        // Nothing is stored behind a frame the window has not taken yet: what
        // comes next begins in the next slot, so each frame is taken whole.
        AssemblyCase{"SecondFrameGoesToTheNextSlotWhileTheFirstIsUntaken",
                     {Feed(REPLY), Feed(REPLY), Take(0, 6), Take(1, 6)},
                     {{0, 6}, {1, 6}},
                     {REPLY, REPLY},
                     1,
                     {},
                     6},
        AssemblyCase{"EchoAndReplyOnASharedBusAreTwoFrames",
                     {Feed("FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD"), Take(0, 6), Take(1, 11)},
                     {{0, 6}, {1, 11}},
                     {"FE FE 94 E0 03 FD", "FE FE E0 94 03 00 40 07 14 00 FD"},
                     1,
                     {},
                     11},
        AssemblyCase{"TakeBetweenThePreambleBytesOfTheNextFrame",
                     {Feed(REPLY), Feed("FE"), Take(0, 6), Feed("FE E0 88 FB FD")},
                     {{0, 6}, {1, 6}},
                     {REPLY},
                     1,
                     {{1, REPLY}},
                     6},
        AssemblyCase{"NoiseBehindAnUntakenFrameIsLeftInASlotOfItsOwn",
                     {Feed(REPLY), Feed("01"), Feed(REPLY)},
                     {{0, 6}, {2, 6}},
                     {},
                     2,
                     {{0, REPLY}, {1, "01"}, {2, REPLY}},
                     6},
        AssemblyCase{"ShortRunsHoldNothingUp",
                     {Feed("FE FD"), Feed("01 FD")},
                     {{0, 2}, {0, 4}},
                     {},
                     0,
                     {{0, "FE FD 01 FD"}},
                     4},
        AssemblyCase{"NoiseBeforeTheFrameMovesToTheNextSlot",
                     {Feed("01 02 FE FE E0 88 FB FD")},
                     {{1, 6}},
                     {},
                     1,
                     {{0, "01 02"}, {1, REPLY}},
                     6},
        AssemblyCase{
            "SinglePreambleByte", {Feed("FE 01 02 FD"), Take(0, 4)}, {{0, 4}}, {"FE 01 02 FD"}, 0, {}, 4},
        AssemblyCase{"ThirdPreambleByteIsKept",
                     {Feed("FE FE FE E0 88 FB FD"), Take(0, 7)},
                     {{0, 7}},
                     {"FE FE FE E0 88 FB FD"},
                     0,
                     {},
                     7},
        AssemblyCase{"LoneEndByteIsNotTakenAndMovesTheNextFrame",
                     {Feed("FD"), Take(0, 1), Feed("FE")},
                     {{0, 1}},
                     {},
                     1,
                     {{0, "FD"}, {1, "FE"}},
                     1},
        AssemblyCase{"IndexWrapsFromTheLastSlot",
                     {Feed("11 22"), StartAt(31, 0), Feed("01 FE")},
                     {},
                     {},
                     0,
                     {{31, "01"}, {0, "FE"}},
                     1},
        AssemblyCase{"OverlongFrameRestartsAndDropsTheNextByte",
                     {Feed("FE FE 01*254"), Feed("01"), Feed("02 03 04 FD"), Take(0, 4)},
                     {{0, 4}},
                     {"02 03 04 FD"},
                     0,
                     {},
                     4},
        AssemblyCase{"EndByteAfterATakenFrame",
                     {Feed(REPLY), Take(0, 6), Feed("FD"), Take(0, 7)},
                     {{0, 6}, {0, 7}},
                     {REPLY, "00 00 00 00 00 00 FD"},
                     0,
                     {},
                     7},
        AssemblyCase{
            "NewPortContinuesAtTheLeftIndex", {StartAt(3, 6), Feed(REPLY)}, {{3, 6}}, {}, 3, {{3, REPLY}}, 6},
        AssemblyCase{"BytesBeforeTheFirstPreambleOfANewPortGoToTheLeftCount",
                     {StartAt(3, 6), Feed("01")},
                     {},
                     {},
                     3,
                     {{3, "00*6 01"}},
                     7},
        AssemblyCase{
            "TakeOfAnotherLengthLeavesTheSlot",
            {Feed("FE FD"), Take(0, 2), Take(0, 3), Take(0, 257), Take(0, 0), Take(-1, 4), Take(32, 4)},
            {{0, 2}},
            {},
            0,
            {{0, "FE FD"}},
            2},

        // A full slot (count 256), the cases this code decides.
        AssemblyCase{"EndByteIntoAFullFrameIsDropped",
                     {Feed("FE FE 01*254"), Feed("FD"), Feed(REPLY)},
                     {{0, 6}},
                     {},
                     0,
                     {{0, REPLY}},
                     6},
        AssemblyCase{"PreambleIntoAFullFrameOpensTheNextFrame",
                     {Feed("FE FE 01*254"), Feed(REPLY), Take(0, 6)},
                     {{0, 6}},
                     {REPLY},
                     0,
                     {},
                     6},
        AssemblyCase{"PreambleIntoAFullSlotWithOnePreambleByte",
                     {Feed("FE 01*255"), Feed(REPLY)},
                     {{0, 6}},
                     {},
                     0,
                     {{0, REPLY}},
                     6},
        AssemblyCase{"ByteIntoAFullSlotOutsideAFrameIsDropped",
                     {Feed("01*256"), Feed("02"), Feed(REPLY)},
                     {{0, 6}},
                     {},
                     0,
                     {{0, REPLY}},
                     6},
        AssemblyCase{"EndByteIntoASlotFilledByAnEndByte",
                     {Feed("01*255 FD"), Take(0, 256), Feed("FD"), Feed("03 04 05 FD")},
                     {{0, 256}, {0, 4}},
                     {SpacedHex(Hex("01*255 FD"))},
                     0,
                     {{0, "03 04 05 FD"}},
                     4}),
    [](const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

// A window that lags: once every slot holds an untaken frame, the next byte
// must wait, and a take (which tells the listener) makes room again.
TEST_F(FrameAssemblyTest, WaitsForTheWindowOnceEverySlotHoldsAnUntakenFrame) {
  // Reset has put the index at slot 0, so frame k lands in slot k and the loop leaves every slot
  // holding an untaken frame.
  auto ring = std::make_unique<FrameRing>();
  int takes = 0;
  // Counts successful takes; two are expected below.
  ring->SetTakeListener([&] { ++takes; });
  const auto reply = Hex(REPLY);
  for (int k = 0; k < FRAME_SLOTS; ++k) {
    // While a slot is still free, even a preamble byte may be assembled at once.
    ASSERT_FALSE(AssemblyMustWaitForTake(*ring, FRAME_PREAMBLE)) << "frame " << k;
    std::optional<FrameNotification> note;
    for (std::uint8_t byte : reply) note = AssembleByte(*ring, byte);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->slot, k);
  }
  // With every slot holding an untaken frame, any byte must wait, preamble or not.
  EXPECT_TRUE(AssemblyMustWaitForTake(*ring, FRAME_PREAMBLE));
  EXPECT_TRUE(AssemblyMustWaitForTake(*ring, 0x01));

  std::uint8_t out[FRAME_SLOT_SIZE];
  // Freeing slot 5 does not help: the index wraps to slot 0 next, and that slot still holds its
  // frame.
  ASSERT_TRUE(TakeFrame(*ring, 5, 6, out));  // not the slot the next frame needs
  EXPECT_TRUE(AssemblyMustWaitForTake(*ring, FRAME_PREAMBLE));
  ASSERT_TRUE(TakeFrame(*ring, 0, 6, out));
  EXPECT_EQ(takes, 2);
  // Once slot 0 is taken the wait ends, and the next frame is stored there.
  EXPECT_FALSE(AssemblyMustWaitForTake(*ring, FRAME_PREAMBLE));
  std::optional<FrameNotification> note;
  for (std::uint8_t byte : reply) note = AssembleByte(*ring, byte);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->slot, 0);
  // Slot 1 was never taken, so its frame stays intact while slot 0 is reused.
  EXPECT_EQ(SpacedHex(ring->Slot(1).first(6)), REPLY);  // untouched until taken
}

}  // namespace
