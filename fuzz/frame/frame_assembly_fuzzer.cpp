// Random byte streams, random takes by the window thread and new port objects,
// in random order, through assembly and display; checks after every step that
// no byte lands outside its slot, no count leaves 0..256, notifications point
// at a stored end byte, and takes copy, clear and format exactly their bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "frame/frame_ring.h"
#include "frame/reply_display.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every slot holds 00 from its count on: bytes are only ever stored at the count.
void CheckSlot(const FrameRing& ring, int slot) {
  const int count = g_slotCounts[slot];
  Check(count >= 0 && count <= FRAME_SLOT_SIZE);
  const auto bytes = ring.Slot(slot);
  for (int i = count; i < FRAME_SLOT_SIZE; ++i) Check(bytes[i] == 0);
}

void CheckRing(const FrameRing& ring) {
  Check(g_currentSlot >= 0 && g_currentSlot < FRAME_SLOTS);
  for (int k = 0; k < FRAME_SLOTS; ++k) CheckSlot(ring, k);
}

void Receive(FrameRing& ring, std::uint8_t byte, std::deque<FrameNotification>& pending) {
  const auto note = AssembleByte(ring, byte);
  Check(g_currentSlot >= 0 && g_currentSlot < FRAME_SLOTS);
  // The whole ring is checked at the end; per byte, the place the next byte goes.
  const int count = g_slotCounts[g_currentSlot];
  Check(count >= 0 && count <= FRAME_SLOT_SIZE);
  Check(count == FRAME_SLOT_SIZE || ring.Slot(g_currentSlot)[count] == 0);
  // Only an end byte notifies, always unless a full slot dropped it.
  if (byte != FRAME_END)
    Check(!note);
  else
    Check(note.has_value() || g_slotCounts[g_currentSlot] == 0);
  if (!note) return;
  Check(note->slot == g_currentSlot && note->length == g_slotCounts[note->slot]);
  Check(note->length >= 1 && note->length <= FRAME_SLOT_SIZE);
  Check(ring.Slot(note->slot)[note->length - 1] == FRAME_END);
  pending.push_back(*note);
}

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void CheckReply(const std::uint8_t* frame, int length, const std::optional<ReplyText>& reply) {
  Check(reply.has_value() == (frame[length - 2] != FRAME_NG));
  if (!reply) return;
  Check(reply->length == 2 * length && reply->text[reply->length] == '\0');
  for (int i = 0; i < length; ++i) {
    const char high = reply->text[2 * i];
    const char low = reply->text[2 * i + 1];
    Check(((high >= '0' && high <= '9') || (high >= 'A' && high <= 'F')) &&
          ((low >= '0' && low <= '9') || (low >= 'A' && low <= 'F')));
    Check(HexValue(high) * 16 + HexValue(low) == frame[i]);
  }
  Check(reply->lineEndFollows == (frame[length - 1] == FRAME_END));
}

void WindowTakes(FrameRing& ring, int slot, int length) {
  const int index = g_currentSlot;
  const auto counts = g_slotCounts;
  std::array<std::uint8_t, FRAME_SLOT_SIZE> before{};
  const bool slotExists = slot >= 0 && slot < FRAME_SLOTS;
  if (slotExists) {
    const auto bytes = ring.Slot(slot);
    std::copy(bytes.begin(), bytes.end(), before.begin());
  }

  std::uint8_t out[FRAME_SLOT_SIZE];
  const bool took = TakeFrame(ring, slot, length, out);
  Check(took == (slotExists && length >= 4 && length <= FRAME_SLOT_SIZE));
  Check(g_currentSlot == index && g_slotCounts == counts);
  if (slotExists) {
    const auto after = ring.Slot(slot);
    for (int i = 0; i < FRAME_SLOT_SIZE; ++i) Check(after[i] == (took && i < length ? 0 : before[i]));
  }
  if (!took) return;
  for (int i = 0; i < length; ++i) Check(out[i] == before[i]);
  CheckReply(out, length, FormatReplyFrame({out, static_cast<std::size_t>(length)}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ResetFrameAssemblyState();
  // Index and count as an earlier port object may have left them.
  g_currentSlot = input.ConsumeIntegralInRange(0, FRAME_SLOTS - 1);
  g_slotCounts[g_currentSlot] = input.ConsumeIntegralInRange(0, FRAME_SLOT_SIZE);
  auto ring = std::make_unique<FrameRing>();
  std::deque<FrameNotification> pending;

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1: {  // a burst of received bytes
        const int count = input.ConsumeIntegralInRange(1, 32);
        for (int i = 0; i < count; ++i) Receive(*ring, input.ConsumeIntegral<std::uint8_t>(), pending);
        break;
      }
      case 2: {  // one byte many times: fills slots
        const auto byte = input.ConsumeIntegral<std::uint8_t>();
        const int count = input.ConsumeIntegralInRange(1, 2 * FRAME_SLOT_SIZE);
        for (int i = 0; i < count; ++i) Receive(*ring, byte, pending);
        break;
      }
      case 3:  // the window handles the oldest notification
        if (!pending.empty()) {
          WindowTakes(*ring, pending.front().slot, pending.front().length);
          pending.pop_front();
        }
        break;
      case 4:  // a stale or damaged notification
        WindowTakes(*ring, input.ConsumeIntegralInRange(-2, FRAME_SLOTS + 1),
                    input.ConsumeIntegralInRange(-2, FRAME_SLOT_SIZE + 2));
        break;
      case 5:  // reconnect: a new port object, index and counts stay
        ring = std::make_unique<FrameRing>();
        pending.clear();
        break;
    }
  }
  CheckRing(*ring);
  return 0;
}
