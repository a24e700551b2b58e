// Reply frame assembly: the worker thread cuts the received byte stream into
// CI-V frames (FE FE ... FD) inside a ring of 32 slots; the window thread takes
// each notified frame out of its slot.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "frame/civ_bytes.h"

inline constexpr int FRAME_SLOTS = 32;
inline constexpr int FRAME_SLOT_SIZE = 256;

// Shorter notified runs (1 to 3 bytes ending in FD) are no reply; the window
// leaves them in their slot.
inline constexpr int FRAME_MIN_REPLY_LENGTH = 4;

constexpr bool IsReplyFrameLength(int length) {
  return length >= FRAME_MIN_REPLY_LENGTH && length <= FRAME_SLOT_SIZE;
}

// The slot being filled and the fill count of every slot belong to the
// process, not to a port: a new port object continues where the last one
// stopped. Only AssembleByte changes them.
extern std::int32_t g_currentSlot;
extern std::array<std::int32_t, FRAME_SLOTS> g_slotCounts;

// Puts the process back to its start state (index 0, all counts 0). The
// program itself never does this; tests do, to start from a known state.
void ResetFrameAssemblyState();

struct FrameRing;

struct FrameNotification {
  int slot;    // 0 to 31
  int length;  // 1 to 256: bytes 0 to length - 1 of the slot, the last one being FD
};

// Handles one received byte (worker thread, in arrival order). Only FRAME_END
// produces a notification.
//
// A notified frame of reply length stays untaken until the window takes it,
// and nothing is stored over it meanwhile: a byte that arrives behind it opens
// the next slot (so an echo and the reply behind it are two clean frames). When
// that slot still holds an untaken frame too, the byte has to wait: the caller
// asks AssemblyMustWaitForTake first and holds the byte until a take. Fed
// anyway, the byte is handled as if the window had taken everything.
std::optional<FrameNotification> AssembleByte(FrameRing& ring, std::uint8_t byte);

// Whether AssembleByte would now have to store `byte` over a frame that the
// window has not taken yet. Only a take turns it from true to false.
bool AssemblyMustWaitForTake(FrameRing& ring, std::uint8_t byte);

// The window thread's half: copies bytes 0 to length - 1 of the slot into `out`
// (room for FRAME_SLOT_SIZE bytes) and writes 00 over them in the ring; counts
// and index stay as they are. Lengths that are no reply and slot numbers
// outside the ring leave everything untouched. Returns whether it took; a take
// frees the slot for AssembleByte and calls the ring's take listener.
bool TakeFrame(FrameRing& ring, int slot, int length, std::uint8_t* out);

// The 32 x 256 byte ring of one port object, all zero when created. Written by
// the worker thread (AssembleByte) and read and cleared by the window thread
// (TakeFrame); each of those calls holds the ring's lock for its whole run, so
// they never interleave.
struct FrameRing {
  FrameRing() = default;
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // The bytes of one slot, for inspection while no other thread uses the ring.
  std::span<const std::uint8_t, FRAME_SLOT_SIZE> Slot(int slot) const { return m_bytes[slot]; }

  // Called on the taking thread after each take, outside the ring's lock: the
  // worker may be waiting for room. Set before the ring is shared.
  void SetTakeListener(std::function<void()> listener) { m_takeListener = std::move(listener); }

 private:
  friend std::optional<FrameNotification> AssembleByte(FrameRing&, std::uint8_t);
  friend bool AssemblyMustWaitForTake(FrameRing&, std::uint8_t);
  friend bool TakeFrame(FrameRing&, int, int, std::uint8_t*);
  class Lock;
  int SlotForLocked(std::uint8_t byte) const;

  std::uint8_t m_bytes[FRAME_SLOTS][FRAME_SLOT_SIZE] = {};
  // Slots holding a notified frame that the window has not taken yet.
  bool m_untaken[FRAME_SLOTS] = {};
  std::function<void()> m_takeListener;
  // A spin lock: the sections it guards are a few stores or at most a copy and
  // a fill of 256 bytes, far shorter than a sleep and wake-up would take.
  std::atomic_flag m_busy;
};
