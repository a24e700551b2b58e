/*
 * Checks how reply frames are turned into display text and how a taken frame is cleared from the
 * ring. The table-driven part calls FormatReplyFrame on a hex byte list and compares the text, its
 * length and whether a line end follows. The fixture part feeds bytes one at a time through
 * AssembleByte into a FrameRing, then lets WindowOutput take a slot with TakeReplyFrame, the way
 * the window would. It checks what was appended and whether the slot was zeroed. Frame assembly
 * keeps global state (g_currentSlot, g_slotCounts), so each fixture test resets it before and
 * after.
 */
#include "frame/reply_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using varnel::test::Hex;

// Concatenates text the given number of times, so a count of zero or below gives an empty string;
// it builds the long expected text for the full-slot case.
std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// One table row: frame is the hex input, and text is the expected display text or nullopt when the
// frame must not be shown.
struct FormatCase {
  const char* frame;
  std::optional<std::string> text;  // empty: not shown
  bool lineEndFollows;
};
// Lets gtest print a failing row by its frame text instead of a raw byte dump.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.frame; }

class FormatReplyFrameTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatReplyFrameTest, FormatsOrHides) {
  const FormatCase& c = GetParam();
  const auto bytes = Hex(c.frame);
  const auto reply = FormatReplyFrame(bytes);
  // Shown or hidden must match first; the remaining checks only make sense for a shown frame.
  ASSERT_EQ(reply.has_value(), c.text.has_value()) << c.frame;
  if (!reply) return;
  EXPECT_EQ(std::string(reply->text), *c.text);
  // The length is counted in text characters, two per byte, so a 6-byte frame gives 12.
  EXPECT_EQ(reply->length, static_cast<int>(c.text->size()));
  EXPECT_EQ(reply->lineEndFollows, c.lineEndFollows);
}

// In these rows lineEndFollows is true exactly for shown frames whose last byte is FD; "00 00 00
// 00" is shown without a line end. The 253-repeat row totals 2 + 253 + 1 = 256 bytes, the largest
// length shown, while 257 bytes is hidden.
INSTANTIATE_TEST_SUITE_P(
    Frames, FormatReplyFrameTest,
    testing::Values(FormatCase{"FE FE E0 88 FB FD", "FEFEE088FBFD", true},
                    FormatCase{"FE FE E0 88 FA FD", std::nullopt, false},
                    FormatCase{"FE FE FA FD", std::nullopt, false},
                    FormatCase{"FE FE FA 01 FD", "FEFEFA01FD", true},
                    FormatCase{"FE FE E0 88 03 0A 1B FD", "FEFEE088030A1BFD", true},
                    FormatCase{"00 00 00 00 00 00 FE FE E0 88 FB FD", "000000000000FEFEE088FBFD", true},
                    FormatCase{"02 03 04 FD", "020304FD", true}, FormatCase{"00 00 00 00", "00000000", false},
                    FormatCase{"FE FE FA 00", std::nullopt, false},
                    FormatCase{"FE FE 01*253 FD", "FEFE" + Repeat("01", 253) + "FD", true},
                    // lengths outside 4 to 256 are never shown
                    FormatCase{"", std::nullopt, false}, FormatCase{"02 03 FD", std::nullopt, false},
                    FormatCase{"01*257", std::nullopt, false}));

// What the window shows for one notification: the text, then "\r\n" as a
// separate append when a line end follows.
class WindowOutput {
 public:
  explicit WindowOutput(FrameRing& ring) : m_ring(ring) {}
  // Appends nothing when TakeReplyFrame yields no reply, which happens for a hidden frame or for a
  // length outside the reply range.
  void OnFrame(int slot, int length) {
    if (auto reply = TakeReplyFrame(m_ring, slot, length)) {
      m_appends.push_back(reply->text);
      if (reply->lineEndFollows) m_appends.push_back("\r\n");
    }
  }
  const std::vector<std::string>& appends() const { return m_appends; }

 private:
  // Held by reference, so the ring must outlive this object; the fixture guarantees this by
  // declaring the ring first.
  FrameRing& m_ring;
  std::vector<std::string> m_appends;
};

class TakeReplyFrameTest : public testing::Test {
 protected:
  // The assembly globals are shared by every test, so they are reset on both sides to keep one
  // test's slot position and counts out of the next.
  void SetUp() override { ResetFrameAssemblyState(); }
  void TearDown() override { ResetFrameAssemblyState(); }

  void Receive(const char* bytes) {
    // Feeds each byte separately, as a serial port would deliver them.
    for (std::uint8_t byte : Hex(bytes)) AssembleByte(*m_ring, byte);
  }
  void ExpectSlot(int slot, const char* bytes) {
    auto expected = Hex(bytes);
    // resize pads with zero bytes up to FRAME_SLOT_SIZE, so an empty list means the whole slot
    // must be zero, which is how a cleared slot looks.
    expected.resize(FRAME_SLOT_SIZE);
    EXPECT_EQ(varnel::test::SpacedHex(m_ring->Slot(slot)), varnel::test::SpacedHex(expected))
        << "slot " << slot;
  }

  // Declared before m_window because members are built in declaration order and m_window binds
  // *m_ring while it is constructed.
  std::unique_ptr<FrameRing> m_ring = std::make_unique<FrameRing>();
  WindowOutput m_window{*m_ring};
};

TEST_F(TakeReplyFrameTest, ShowsAReplyAndClearsIt) {
  Receive("FE FE E0 88 FB FD");
  m_window.OnFrame(0, 6);
  EXPECT_EQ(m_window.appends(), (std::vector<std::string>{"FEFEE088FBFD", "\r\n"}));
  ExpectSlot(0, "");
  // Taking the frame zeroes the slot's bytes but leaves its recorded count of 6.
  EXPECT_EQ(g_slotCounts[0], 6);
}

TEST_F(TakeReplyFrameTest, ClearsANegativeAcknowledgementWithoutShowingIt) {
  Receive("FE FE E0 88 FA FD");
  m_window.OnFrame(0, 6);
  EXPECT_TRUE(m_window.appends().empty());
  ExpectSlot(0, "");
}

TEST_F(TakeReplyFrameTest, IgnoresLengthsOutsideTheReplyRange) {
  Receive("FE FE E0 88 FB FD");
  // Lengths 3 and 257 lie just outside 4 to 256, and 0 and -1 lie below it; none of them shows
  // anything or touches the slot.
  for (int length : {3, 257, 0, -1}) m_window.OnFrame(0, length);
  EXPECT_TRUE(m_window.appends().empty());
  ExpectSlot(0, "FE FE E0 88 FB FD");
}

TEST_F(TakeReplyFrameTest, ShowsAFullSlot) {
  // Moves assembly to slot 5 so the frame lands there rather than in slot 0.
  g_currentSlot = 5;
  Receive("FE FE 01*253 FD");
  m_window.OnFrame(5, 256);
  ASSERT_EQ(m_window.appends().size(), 2u);
  // 256 bytes at two characters each give 512.
  EXPECT_EQ(m_window.appends()[0].size(), 512u);
  EXPECT_EQ(m_window.appends()[1], "\r\n");
  ExpectSlot(5, "");
}

TEST_F(TakeReplyFrameTest, AFrameTakenTwiceShowsZerosWithoutALineEnd) {
  Receive("FE FE E0 88 FB FD");
  m_window.OnFrame(0, 6);
  // The second take reads the zeroed slot: six zero bytes give "000000000000", and no line end is
  // added because the last byte is not FD.
  m_window.OnFrame(0, 6);
  EXPECT_EQ(m_window.appends(), (std::vector<std::string>{"FEFEE088FBFD", "\r\n", "000000000000"}));
}

// The echo of the command on a shared bus and the radio's reply, both in
// before the window takes the echo: two clean lines, nothing in front.
TEST_F(TakeReplyFrameTest, ReplyBehindAnUntakenEchoIsShownAsItArrived) {
  // The six-byte echo ends at its FD and fills slot 0; the eleven-byte reply fills slot 1, so each
  // is taken from its own slot with its own length.
  Receive("FE FE 94 E0 03 FD FE FE E0 94 03 00 40 07 14 00 FD");
  m_window.OnFrame(0, 6);
  m_window.OnFrame(1, 11);
  EXPECT_EQ(m_window.appends(),
            (std::vector<std::string>{"FEFE94E003FD", "\r\n", "FEFEE094030040071400FD", "\r\n"}));
}

}  // namespace
