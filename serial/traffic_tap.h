// CTrafficTap: what the worker wrote and read, with when, handed to the
// monitor window without holding the worker up. The worker gathers the bytes
// of a run itself and hands each run over under a short lock, never across a
// device call; the window is told with one posted message when the handed
// runs go from none to some, and takes them all at once. While no window
// listens, the worker's cost is one atomic load per byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

// Posted to the listening window when traffic waits to be taken; no parameters.
constexpr UINT UM_PORT_TRAFFIC = WM_USER + 11;

// When bytes crossed: the steady clock for intervals, the wall clock (ms since
// the epoch) for the user.
struct TapTime {
  std::chrono::steady_clock::time_point at;
  std::int64_t wallMs = 0;

  static TapTime Now();
};

struct TappedRun {
  bool written = false;  // a command frame written, else bytes read
  TapTime time;          // for bytes read, when the first of them was read
  std::vector<BYTE> bytes;
};

class CTrafficTap {
 public:
  CTrafficTap();
  ~CTrafficTap();
  CTrafficTap(const CTrafficTap&) = delete;
  CTrafficTap& operator=(const CTrafficTap&) = delete;

  // Window thread. Hands the traffic from now on to `window`; null stops
  // and drops what was not taken.
  void Listen(HWND window);
  // Moves the runs handed so far into `runs`; returns the bytes dropped since
  // the last take because the window fell too far behind.
  std::uint64_t Take(std::vector<TappedRun>& runs);

  // Worker thread.
  void Received(BYTE byte) {
    if (m_window.load(std::memory_order_relaxed) == nullptr) return;
    if (m_run.bytes.empty()) m_run.time = TapTime::Now();
    m_run.bytes.push_back(byte);
    if (m_run.bytes.size() >= RUN_LIMIT) EndRun();
  }
  // Hands the bytes read so far over: the worker is done reading for now, or
  // is about to wait.
  void EndRun();
  // A command frame, written at `time`.
  void Written(const BYTE* bytes, int count, const TapTime& time);

 private:
  // A stream is cut into runs of at most this many bytes, each with the time
  // its first byte was read.
  static constexpr std::size_t RUN_LIMIT = 64;
  // Bytes handed but not yet taken beyond which runs are dropped and counted.
  static constexpr std::size_t HANDED_LIMIT = 4 * 1024 * 1024;

  void Hand(TappedRun& run);

  std::atomic<HWND> m_window{nullptr};
  TappedRun m_run;  // the worker's run being gathered
  CRITICAL_SECTION m_lock;
  std::vector<TappedRun> m_handed;
  std::size_t m_handedBytes = 0;
  std::uint64_t m_droppedBytes = 0;
};
