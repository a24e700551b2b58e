// The traffic of a port, for the monitor: CTrafficTap gathers on the worker
// what it writes and reads, with when; CTrafficRecord keeps it, from the
// moment the port opens, whether anyone looks or not, so that the monitor
// opened after a surprise shows what led to it. The record outlives the port
// (it belongs to whoever owns the connection) and keeps the bytes raw: telling
// commands, echoes and replies apart is left to whoever reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "frame/frame_ring.h"
#include "platform/win32.h"

// Posted to the record's listening window when runs come after it has taken
// all there were; no parameters.
constexpr UINT UM_PORT_TRAFFIC = WM_USER + 11;

// When bytes crossed: the steady clock for intervals, the wall clock (ms since
// the epoch) for the user.
struct TapTime {
  std::chrono::steady_clock::time_point at;
  std::int64_t wallMs = 0;

  static TapTime Now();
};

struct TappedRun {
  enum class Kind {
    kRead,        // bytes read; `time` is when the first of them was read
    kWritten,     // a command frame written
    kLineClosed,  // the port was closed: what was read is all there is (no bytes)
  };
  Kind kind = Kind::kRead;
  TapTime time;
  std::vector<BYTE> bytes;
};

// Runs in order. The worker adds under a short lock, never across a device
// call; the window thread takes them.
class CTrafficRecord {
 public:
  // What is kept: the oldest runs go first once the rest hold MAX_FRAMES
  // frames, or when all hold more than MAX_BYTES bytes (a line that never
  // sends a frame end). A frame is a written command or a received FD.
  static constexpr std::uint64_t MAX_FRAMES = 100000;
  static constexpr std::size_t MAX_BYTES = 16 * 1024 * 1024;

  CTrafficRecord();
  ~CTrafficRecord();
  CTrafficRecord(const CTrafficRecord&) = delete;
  CTrafficRecord& operator=(const CTrafficRecord&) = delete;

  // A reader's place: the frames it has taken, or knows went untaken.
  struct Cursor {
    std::uint64_t frames = 0;
  };

  // Window thread. `window` is told (UM_PORT_TRAFFIC) when runs come after it
  // has taken all there was; null tells no one.
  void Listen(HWND window);
  // Moves the runs kept out to `runs` (the record holds each run until its
  // one reader takes it) and the cursor past them. Returns the frames that
  // went, to the bounds, before the reader took them.
  std::uint64_t Take(Cursor& cursor, std::vector<TappedRun>& runs);
  // Forgets every run kept (what the user cleared); `reader` moves past them.
  void Clear(Cursor& reader);

  // Worker thread, or the owner once the worker has ended.
  void Add(TappedRun&& run);

 private:
  struct Kept {
    TappedRun run;
    std::uint64_t frames;
  };

  CRITICAL_SECTION m_lock;
  std::deque<Kept> m_runs;
  std::uint64_t m_frames = 0;        // in m_runs
  std::size_t m_bytes = 0;           // in m_runs
  std::uint64_t m_framesBefore = 0;  // every frame taken or dropped so far
  HWND m_listener = nullptr;
  bool m_listenerBehind = false;  // told, and has not taken since
};

// The worker's side: gathers the bytes of a read run itself and hands whole
// runs to the record. Without a record, the cost is one test per byte.
class CTrafficTap {
 public:
  // Before the worker starts; the record outlives the port.
  void RecordInto(CTrafficRecord* record) { m_pRecord = record; }

  // Worker thread.
  void Received(BYTE byte) {
    if (m_pRecord == nullptr) return;
    if (m_run.bytes.empty()) {
      m_run.time = TapTime::Now();
      m_run.bytes.reserve(RUN_LIMIT);
    }
    m_run.bytes.push_back(byte);
    if ((byte == FRAME_END && m_run.bytes.size() >= RUN_LIMIT) || m_run.bytes.size() >= RUN_HARD_LIMIT)
      EndRun();
  }
  // Hands the bytes read so far over: the worker is done reading for now, or
  // is about to wait.
  void EndRun();
  // A command frame, written at `time`.
  void Written(const BYTE* bytes, int count, const TapTime& time);

 private:
  // A stream is cut into runs, each with the time its first byte was read: at
  // the first frame end once a run holds RUN_LIMIT bytes, so that the record,
  // dropping its oldest runs, drops whole frames; or at RUN_HARD_LIMIT bytes
  // on a line that sends no frame end.
  static constexpr std::size_t RUN_LIMIT = 64;
  static constexpr std::size_t RUN_HARD_LIMIT = 1024;

  CTrafficRecord* m_pRecord = nullptr;
  TappedRun m_run;  // the run being gathered
};
