#include "serial/traffic_tap.h"

#include <utility>

CTrafficTap::CTrafficTap() { InitializeCriticalSection(&m_lock); }

CTrafficTap::~CTrafficTap() { DeleteCriticalSection(&m_lock); }

void CTrafficTap::Listen(HWND window) {
  EnterCriticalSection(&m_lock);
  m_window.store(window);
  m_handed.clear();
  m_handedBytes = 0;
  m_droppedBytes = 0;
  LeaveCriticalSection(&m_lock);
}

std::uint64_t CTrafficTap::Take(std::vector<TappedRun>& runs) {
  std::vector<TappedRun> taken;
  EnterCriticalSection(&m_lock);
  taken.swap(m_handed);
  m_handedBytes = 0;
  const std::uint64_t dropped = std::exchange(m_droppedBytes, 0);
  LeaveCriticalSection(&m_lock);
  for (TappedRun& run : taken) runs.push_back(std::move(run));
  return dropped;
}

TapTime TapTime::Now() {
  return TapTime{std::chrono::steady_clock::now(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count()};
}

void CTrafficTap::EndRun() {
  if (m_run.bytes.empty()) return;
  Hand(m_run);
  m_run = TappedRun{};
}

void CTrafficTap::Written(const BYTE* bytes, int count, const TapTime& time) {
  if (m_window.load(std::memory_order_relaxed) == nullptr) return;
  EndRun();
  TappedRun written{true, time, std::vector<BYTE>(bytes, bytes + count)};
  Hand(written);
}

void CTrafficTap::Hand(TappedRun& run) {
  bool wasEmpty = false;
  HWND window = nullptr;
  EnterCriticalSection(&m_lock);
  window = m_window.load();
  if (window != nullptr) {
    if (m_handedBytes + run.bytes.size() > HANDED_LIMIT) {
      m_droppedBytes += run.bytes.size();
    } else {
      wasEmpty = m_handed.empty();
      m_handedBytes += run.bytes.size();
      m_handed.push_back(std::move(run));
    }
  }
  LeaveCriticalSection(&m_lock);
  if (wasEmpty) PostMessageA(window, UM_PORT_TRAFFIC, 0, 0);
}
