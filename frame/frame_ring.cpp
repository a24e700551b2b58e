#include "frame/frame_ring.h"

#include <cstring>
#include <thread>

std::int32_t g_currentSlot = 0;
std::array<std::int32_t, FRAME_SLOTS> g_slotCounts = {};

void ResetFrameAssemblyState() {
  g_currentSlot = 0;
  g_slotCounts.fill(0);
}

class FrameRing::Lock {
 public:
  explicit Lock(FrameRing& ring) : m_busy(ring.m_busy) {
    while (m_busy.test_and_set(std::memory_order_acquire)) {
      // Wait without hammering the cache line; yield in case the holder was
      // preempted while we share its core.
      while (m_busy.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  ~Lock() { m_busy.clear(std::memory_order_release); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::atomic_flag& m_busy;
};

namespace {

void RestartSlot(std::uint8_t* slot, std::int32_t& count) {
  count = 0;
  std::memset(slot, 0, FRAME_SLOT_SIZE);
}

}  // namespace

// The slot that `byte` goes to: the current one, or the next one when the
// current one holds an untaken frame (nothing may be stored behind it) or when
// a preamble byte finds bytes outside a frame at its position 0.
int FrameRing::SlotForLocked(std::uint8_t byte) const {
  const int k = g_currentSlot;
  const int next = (k + 1) % FRAME_SLOTS;
  if (m_untaken[k]) return next;
  const std::uint8_t first = m_bytes[k][0];
  if (byte == FRAME_PREAMBLE && first != FRAME_PREAMBLE && first != 0) return next;
  return k;
}

bool AssemblyMustWaitForTake(FrameRing& ring, std::uint8_t byte) {
  FrameRing::Lock lock(ring);
  const int target = ring.SlotForLocked(byte);
  return target != g_currentSlot && ring.m_untaken[target];
}

// Rules for a full slot (count 256), where a store would fall outside it:
// - FE while the slot begins with FE: the slot's content can never be shown
//   (no end byte fits any more), while the FE may well open the next frame.
//   So the slot is restarted and the FE stored at position 0, exactly as when
//   an FE finds the slot empty; a following FE then makes a proper frame start.
// - Any other byte, the end byte included, inside a frame or not: the slot is
//   restarted and the byte dropped, without a notification. An end byte cannot
//   be stored, and notifying a frame without it (or 257 bytes) would show a
//   wrong reply; the bytes after the restart are collected from position 0.
// So whether a full slot is inside a frame (S[0] and S[1] both FE) never
// changes the outcome.
std::optional<FrameNotification> AssembleByte(FrameRing& ring, std::uint8_t byte) {
  FrameRing::Lock lock(ring);
  const int k = ring.SlotForLocked(byte);
  std::uint8_t* slot = ring.m_bytes[k];
  std::int32_t& count = g_slotCounts[k];
  if (k != g_currentSlot) {
    // Bytes left in the slot given up stay there until the index comes round.
    g_currentSlot = k;
    ring.m_untaken[k] = false;
    RestartSlot(slot, count);
  }
  const bool full = count == FRAME_SLOT_SIZE;

  if (byte == FRAME_PREAMBLE) {
    if (slot[0] == FRAME_PREAMBLE && !full) {
      slot[count++] = byte;  // second preamble byte, or an FE inside a frame
    } else {
      // The earlier frame was taken (or nothing was stored), or the slot is full.
      RestartSlot(slot, count);
      slot[count++] = byte;
    }
    return std::nullopt;
  }

  if (full) {
    RestartSlot(slot, count);
    return std::nullopt;
  }
  slot[count++] = byte;
  if (byte != FRAME_END) return std::nullopt;
  // Shorter runs are never taken, so they hold nothing up.
  ring.m_untaken[k] = IsReplyFrameLength(count);
  return FrameNotification{k, count};
}

bool TakeFrame(FrameRing& ring, int slot, int length, std::uint8_t* out) {
  if (!IsReplyFrameLength(length) || slot < 0 || slot >= FRAME_SLOTS) return false;
  {
    FrameRing::Lock lock(ring);
    std::memcpy(out, ring.m_bytes[slot], length);
    std::memset(ring.m_bytes[slot], 0, length);
    ring.m_untaken[slot] = false;
  }
  if (ring.m_takeListener) ring.m_takeListener();
  return true;
}
