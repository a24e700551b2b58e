// The worker thread assembles while the window thread takes: run both at once
// so that the thread sanitizer sees every access to the ring.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_ring.h"
#include "frame/reply_display.h"
#include "hex_bytes.h"

namespace {

using varnel::test::Hex;

// Stands in for the window's message queue: notifications in the order made.
class NotificationQueue {
 public:
  void Post(FrameNotification note) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(note);
    m_changed.notify_all();
  }
  void Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
  }
  // Empty once closed and drained.
  std::optional<FrameNotification> Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || !m_queue.empty(); });
    if (m_queue.empty()) return std::nullopt;
    FrameNotification note = m_queue.front();
    m_queue.pop_front();
    return note;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<FrameNotification> m_queue;
  bool m_closed = false;
};

class FrameRingThreadsTest : public testing::Test {
 protected:
  void SetUp() override { ResetFrameAssemblyState(); }
  void TearDown() override { ResetFrameAssemblyState(); }

  std::unique_ptr<FrameRing> m_ring = std::make_unique<FrameRing>();
  NotificationQueue m_queue;
};

// Replies, NG replies and noise, the worker waiting for room as the port's
// worker does: whatever the interleaving, every reply is shown exactly as it
// was sent, and none is lost.
TEST_F(FrameRingThreadsTest, WorkerAndWindowRunTogether) {
  const auto burst = Hex("FE FE E0 88 FB FD FE FE E0 88 FA FD 01 02 FE FE 88 E0 03 00 40 07 14 00 FD");
  constexpr int BURSTS = 20000;
  std::mutex takeMutex;
  std::condition_variable taken;
  int takes = 0;
  m_ring->SetTakeListener([&] {
    std::lock_guard lock(takeMutex);
    ++takes;
    taken.notify_all();
  });
  std::vector<FrameNotification> notified;
  std::thread worker([&] {
    for (int i = 0; i < BURSTS; ++i) {
      for (std::uint8_t byte : burst) {
        for (;;) {
          std::unique_lock lock(takeMutex);
          const int seen = takes;
          lock.unlock();
          if (!AssemblyMustWaitForTake(*m_ring, byte)) break;
          lock.lock();
          taken.wait(lock, [&] { return takes != seen; });
        }
        if (auto note = AssembleByte(*m_ring, byte)) {
          notified.push_back(*note);
          m_queue.Post(*note);
        }
      }
    }
    m_queue.Close();
  });

  std::vector<std::string> shown;
  while (auto note = m_queue.Next()) {
    if (auto reply = TakeReplyFrame(*m_ring, note->slot, note->length)) shown.emplace_back(reply->text);
  }
  worker.join();

  for (const FrameNotification& note : notified) {
    EXPECT_GE(note.slot, 0);
    EXPECT_LT(note.slot, FRAME_SLOTS);
    EXPECT_GE(note.length, 1);
    EXPECT_LE(note.length, FRAME_SLOT_SIZE);
  }
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(2 * BURSTS));
  for (std::size_t i = 0; i < shown.size(); ++i)
    ASSERT_EQ(shown[i], i % 2 == 0 ? "FEFEE088FBFD"
                                   : "FEFE88E00300400714"
                                     "00FD")
        << "reply " << i;
}

// A radio that answers only after the previous reply was shown: each reply
// must arrive whole, whichever thread ran last.
TEST_F(FrameRingThreadsTest, RepliesTakenBeforeTheNextArriveAreShownWhole) {
  const auto reply = Hex("FE FE E0 88 FB FD");
  constexpr int REPLIES = 5000;
  std::mutex mutex;
  std::condition_variable shownChanged;
  int shownCount = 0;
  std::thread worker([&] {
    for (int i = 0; i < REPLIES; ++i) {
      for (std::uint8_t byte : reply)
        if (auto note = AssembleByte(*m_ring, byte)) m_queue.Post(*note);
      std::unique_lock lock(mutex);
      shownChanged.wait(lock, [&] { return shownCount > i; });
    }
    m_queue.Close();
  });

  std::vector<std::string> texts;
  while (auto note = m_queue.Next()) {
    auto text = TakeReplyFrame(*m_ring, note->slot, note->length);
    texts.push_back(text ? text->text : "(none)");
    std::lock_guard lock(mutex);
    ++shownCount;
    shownChanged.notify_all();
  }
  worker.join();

  ASSERT_EQ(texts.size(), static_cast<std::size_t>(REPLIES));
  for (const std::string& text : texts) ASSERT_EQ(text, "FEFEE088FBFD");
}

}  // namespace
