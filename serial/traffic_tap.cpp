/*
 * Keeps a port's traffic as a lock-guarded queue of runs. Add counts frames, drops the oldest runs
 * past the bounds and posts UM_PORT_TRAFFIC once per Take. Take moves the whole queue out to the
 * reader, and the tap hands runs over through Add.
 */
#include "serial/traffic_tap.h"

#include <algorithm>
#include <utility>

TapTime TapTime::Now() {
  return TapTime{std::chrono::steady_clock::now(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count()};
}

CTrafficRecord::CTrafficRecord() { InitializeCriticalSection(&m_lock); }

CTrafficRecord::~CTrafficRecord() { DeleteCriticalSection(&m_lock); }

void CTrafficRecord::Listen(HWND window) {
  EnterCriticalSection(&m_lock);
  m_listener = window;
  m_listenerBehind = false;
  LeaveCriticalSection(&m_lock);
}

std::uint64_t CTrafficRecord::Take(Cursor& cursor, std::vector<TappedRun>& runs) {
  std::deque<Kept> taken;
  EnterCriticalSection(&m_lock);
  // The frames before the first run kept that the reader never took.
  const std::uint64_t lost = m_framesBefore - std::min(m_framesBefore, cursor.frames);
  // Swapping under the lock lets the runs be moved out after it is released.
  taken.swap(m_runs);
  m_framesBefore += m_frames;
  m_frames = 0;
  m_bytes = 0;
  cursor.frames = m_framesBefore;
  m_listenerBehind = false;
  LeaveCriticalSection(&m_lock);
  for (Kept& kept : taken) runs.push_back(std::move(kept.run));
  return lost;
}

void CTrafficRecord::Clear(Cursor& reader) {
  std::vector<TappedRun> cleared;
  Take(reader, cleared);
}

void CTrafficRecord::Add(TappedRun&& run) {
  const std::uint64_t frames = run.kind == TappedRun::Kind::kWritten
                                   ? 1
                                   : static_cast<std::uint64_t>(std::ranges::count(run.bytes, FRAME_END));
  HWND tell = nullptr;
  EnterCriticalSection(&m_lock);
  m_frames += frames;
  m_bytes += run.bytes.size();
  m_runs.push_back(Kept{std::move(run), frames});
  // At least MAX_FRAMES are kept (a reader bounds what it shows exactly).
  while (m_runs.size() > 1 && (m_frames - m_runs.front().frames >= MAX_FRAMES || m_bytes > MAX_BYTES)) {
    const Kept& oldest = m_runs.front();
    m_frames -= oldest.frames;
    m_bytes -= oldest.run.bytes.size();
    m_framesBefore += oldest.frames;
    m_runs.pop_front();
  }
  // Posts once until Take clears m_listenerBehind, so a busy line does not flood the window.
  if (m_listener != nullptr && !m_listenerBehind) {
    m_listenerBehind = true;
    tell = m_listener;
  }
  LeaveCriticalSection(&m_lock);
  if (tell != nullptr) PostMessageA(tell, UM_PORT_TRAFFIC, 0, 0);
}

void CTrafficTap::EndRun() {
  if (m_run.bytes.empty()) return;
  m_pRecord->Add(std::move(m_run));
  m_run = TappedRun{};
}

void CTrafficTap::Written(const BYTE* bytes, int count, const TapTime& time) {
  if (m_pRecord == nullptr) return;
  // The read run gathered so far goes in first, so the record stays in time order.
  EndRun();
  m_pRecord->Add(TappedRun{TappedRun::Kind::kWritten, time, std::vector<BYTE>(bytes, bytes + count)});
}
